/*
 * Parsing cuts the text at its last colon, strips the brackets from the host and checks the port;
 * printing puts the brackets back. The stored host is thus always bare after a parse, and
 * needsBrackets decides for both directions.
 */
#include "serve/listen_address.h"

#include <optional>

#include "platform/text.h"

namespace plenvik {
namespace {

std::optional<int> portNumber(std::string_view text) {
  // Five digits suffice for 65535, so a longer text is refused even if zeros pad it, as in
  // "000080".
  if (text.size() > 5) return std::nullopt;
  const std::optional<uint64_t> value = decimalDigits(text);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<int>(*value);
}

bool needsBrackets(std::string_view host) { return host.find(':') != std::string_view::npos; }

}  // namespace

std::string ListenAddress::shown() const {
  const std::string named = needsBrackets(host) ? "[" + host + "]" : host;
  return named + ":" + std::to_string(port);
}

std::string ListenAddress::pageUrl() const { return "http://" + shown() + "/"; }

Result<ListenAddress> parseListenAddress(std::string_view text) {
  // The last colon, because an IPv6 host has its own: "[::1]:8000" gives "[::1]" and "8000".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Error("must be address:port");
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
    // "[]" also ends here, before the check for an empty host.
    if (!needsBrackets(host)) return Error("only an IPv6 address goes in brackets");
  } else if (needsBrackets(host)) {
    return Error("an IPv6 address goes in brackets, as in [::1]:8000");
  }
  if (host.empty()) return Error("the address is missing");
  const std::optional<int> port = portNumber(text.substr(colon + 1));
  if (!port) return Error("the port must be a number from 0 to 65535");
  return ListenAddress{std::string(host), *port};
}

}  // namespace plenvik
