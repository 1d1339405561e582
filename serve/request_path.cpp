/*
 * Turns a request target into a path below the served directory, or says why it gives none.
 * placeOfTarget cuts off the query, decodes the rest once, splits it at slashes and lets a
 * non-empty name through only if sanitizeSeg leaves it unchanged. isServedLocalPath puts the same
 * question to a path that is already decoded.
 */
#include "serve/request_path.h"

#include <optional>

#include "mirror/layout.h"

namespace plenvik {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass of percent-decoding; nothing when an escape is cut off or not hexadecimal.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: in "a%2" the escape starts at 1 and 1 + 2 reaches the
    // size 3, so it is cut off.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool isServedName(std::string_view name) { return sanitizeSeg(name) == name; }

}  // namespace

bool isServedLocalPath(std::string_view local) {
  while (!local.empty()) {
    const size_t slash = local.find('/');
    if (!isServedName(local.substr(0, slash))) return false;
    local = slash == std::string_view::npos ? std::string_view() : local.substr(slash + 1);
  }
  return true;
}

RequestPlace placeOfTarget(std::string_view target) {
  // Starts as kRefused, so a return from inside the loop refuses; path may then hold the names
  // already accepted.
  RequestPlace place;
  if (!target.starts_with('/')) {
    place.kind = RequestPlace::Kind::kMalformed;
    return place;
  }
  const std::optional<std::string> decoded = percentDecoded(target.substr(0, target.find('?')));
  if (!decoded) {
    place.kind = RequestPlace::Kind::kMalformed;
    return place;
  }
  // Splitting after decoding makes "%2f" a separator, so "a%2f.." yields the name ".." and is
  // refused.
  std::string_view rest(*decoded);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty()) continue;  // "a//b" is "a/b", as static servers read it
    // A name the layout would change is not in the copy: ".." becomes "_", "a\b" "a_b".
    if (!isServedName(name)) return place;
    if (!place.path.empty()) place.path += '/';
    place.path += name;
  }
  place.kind = RequestPlace::Kind::kPath;
  return place;
}

}  // namespace plenvik
