/*
 * Collects the raw -H values during the parse and splits them afterwards, so a malformed one is
 * dropped here without refusing the command line.
 */
#include "cli/headers.h"

#include "platform/text.h"

namespace plenvik {

Status headerFlag::Set(std::string_view value) {
  values_.emplace_back(value);
  return std::nullopt;
}

std::string headerFlag::String() const {
  std::string text = "[";
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) text += ' ';
    text += values_[i];
  }
  text += ']';
  return text;
}

HeaderMap parseHeaders(const std::vector<std::string>& rawValues) {
  HeaderMap headers;
  for (const std::string& raw : rawValues) {
    const size_t colon = raw.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    const std::string_view name = trimUnicodeSpace(std::string_view(raw).substr(0, colon));
    // A blank name, as in " : v", passes the colon test and becomes empty only through the trim.
    if (name.empty()) continue;
    headers[std::string(name)] =
        std::string(trimUnicodeSpace(std::string_view(raw).substr(colon + 1)));
  }
  return headers;
}

}  // namespace plenvik
