// Proxy choice from the environment: HTTPS_PROXY for https URLs, HTTP_PROXY for http ones (the
// upper-case name preferred over the lower-case one), NO_PROXY and loopback hosts reached
// directly. When no proxy variable is set, the system's proxy settings are used (on Windows the
// current user's, as WinHTTP reads them). Read once per client; the choice is made per request,
// redirects included.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The system's proxy settings as WinHTTP reads the current user's
// (WinHttpGetIEProxyConfigForCurrentUser).
struct SystemProxySettings {
  bool autoDetect = false;    // find a PAC script on the network (WPAD)
  std::string autoConfigUrl;  // the URL of a PAC script
  std::string proxy;   // a fixed proxy: "host:port" for every scheme, or "http=h:p;https=h:p"
  std::string bypass;  // hosts reached directly: ";"-separated, "*" wildcards, "<local>"
};

// What a PAC script or auto-detection resolved for one URL (WinHttpGetProxyForUrl): a proxy list
// in the fixed form, empty for a direct connection, and its bypass list.
struct ResolvedProxy {
  std::string proxy;
  std::string bypass;
};
// nullopt when it could not be resolved (no script found, the script failed).
using ResolveProxy = std::function<std::optional<ResolvedProxy>(std::string_view url)>;

struct SystemProxy {
  std::optional<SystemProxySettings> settings;  // nullopt: nothing set, or not Windows
  ResolveProxy resolve;                          // for autoDetect and autoConfigUrl
};

// The proxy ("host:port", perhaps with a scheme) that the system settings give for a request to
// scheme://host:port, empty for a direct connection. A PAC script or auto-detection, when set,
// decides; when it cannot, the fixed proxy does, as with WinHTTP's own clients. `host` without
// brackets.
std::string systemProxyFor(const SystemProxySettings& settings, const ResolveProxy& resolve,
                           std::string_view scheme, std::string_view host, std::string_view port);

// This host's settings: on Windows the current user's, read now; elsewhere none.
SystemProxy hostSystemProxy();

class ProxyChooser {
 public:
  // `system` is used only when no proxy variable is set.
  explicit ProxyChooser(const Getenv& getenv, SystemProxy system = hostSystemProxy());
  // The proxy for a request to scheme://host:port, nullopt for a direct connection, or an error
  // when the variable for the scheme holds no usable proxy. `host` may carry brackets.
  Result<std::optional<ProxyServer>> choose(std::string_view scheme, std::string_view host,
                                            std::string_view port) const;

 private:
  Result<std::optional<ProxyServer>> fromSystem(std::string_view scheme, std::string_view host,
                                                std::string_view port) const;

  Result<std::optional<ProxyServer>> http_;
  Result<std::optional<ProxyServer>> https_;
  NoProxy noProxy_;
  bool fromEnvironment_ = false;
  SystemProxy system_;
  // A PAC script's answers by scheme://host:port: resolving one may take seconds.
  struct Resolved {
    std::mutex lock;
    std::unordered_map<std::string, std::string> proxies;
  };
  std::shared_ptr<Resolved> resolved_ = std::make_shared<Resolved>();
};

// Whether `host` (without brackets) is localhost or a loopback address.
bool isLoopbackHost(std::string_view host);

}  // namespace plenvik
