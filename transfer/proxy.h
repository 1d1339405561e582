// Proxy choice from the environment: HTTPS_PROXY for https URLs, HTTP_PROXY for http ones (the
// upper-case name preferred over the lower-case one), NO_PROXY and loopback hosts reached
// directly. Read once per client; the choice is made per request, redirects included.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace plenvik {

using Getenv = std::function<std::optional<std::string>(std::string_view)>;

// The NO_PROXY list: host names, domain suffixes (".example.com" and "example.com" both cover
// subdomains, only the latter the name itself; "*.example.com" is read as ".example.com"), IP
// addresses, CIDR ranges, each with an optional ":port", or "*" for every host.
class NoProxy {
 public:
  explicit NoProxy(std::string_view list);
  // `host` without brackets, `port` in decimal (the scheme's default when the URL has none).
  bool covers(std::string_view host, std::string_view port) const;

 private:
  struct Entry {
    std::string host;  // lower case; for domains with a leading "."
    bool matchesItself = false;
    std::string address;  // 16 bytes (IPv4 mapped) for addresses and ranges, else empty
    int prefixBits = -1;  // CIDR prefix length; -1 for a single address
    std::string port;
  };
  bool all_ = false;
  std::vector<Entry> entries_;
};

// One proxy as libcurl takes it, with the pieces that must never show in an error text.
struct ProxyServer {
  std::string url;                   // scheme://[user:password@]host:port
  std::vector<std::string> secrets;  // the value as set, credentials, host
};

class ProxyChooser {
 public:
  explicit ProxyChooser(const Getenv& getenv);
  // The proxy for a request to scheme://host:port, nullopt for a direct connection, or an error
  // when the variable for the scheme holds no usable proxy. `host` may carry brackets.
  Result<std::optional<ProxyServer>> choose(std::string_view scheme, std::string_view host,
                                            std::string_view port) const;

 private:
  Result<std::optional<ProxyServer>> http_;
  Result<std::optional<ProxyServer>> https_;
  NoProxy noProxy_;
};

// Whether `host` (without brackets) is localhost or a loopback address.
bool isLoopbackHost(std::string_view host);

}  // namespace plenvik
