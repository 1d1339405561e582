#include "transfer/proxy.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <array>
#include <cstring>

#include "platform/text.h"
#include "platform/url.h"

namespace plenvik {
namespace {

using Address = std::array<unsigned char, 16>;

std::string_view trimAscii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view stripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host.remove_prefix(1);
    host.remove_suffix(1);
  }
  return host;
}

// The longest text of an address: an IPv6 address with an IPv4 tail, as INET6_ADDRSTRLEN less
// its terminating NUL ("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255").
constexpr size_t kMaxAddressText = 45;

// An IPv4 address comes back in its IPv6-mapped form so that both families compare alike.
std::optional<Address> parseAddress(std::string_view text, bool* isV4 = nullptr) {
  if (text.empty() || text.size() > kMaxAddressText) return std::nullopt;
  const std::string s(text);
  Address a{};
  unsigned char v4[4];
  if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
    a[10] = a[11] = 0xFF;
    std::memcpy(a.data() + 12, v4, 4);
    if (isV4) *isV4 = true;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.data()) == 1) {
    if (isV4) *isV4 = false;
    return a;
  }
  return std::nullopt;
}

bool isMappedV4(const Address& a) {
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  return a[10] == 0xFF && a[11] == 0xFF;
}

bool prefixEqual(const Address& a, const Address& b, int bits) {
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

std::string firstNonEmpty(const Getenv& getenv, std::string_view upper, std::string_view lower) {
  for (const std::string_view name : {upper, lower}) {
    if (name.empty()) continue;
    if (std::optional<std::string> value = getenv(name); value && !value->empty()) return *value;
  }
  return {};
}

std::string_view defaultProxyPort(std::string_view scheme) {
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return "1080";
}

// A value without a scheme is an HTTP proxy; socks5 names are resolved by the proxy, as a
// SOCKS5 client that hands over host names does.
Result<std::optional<ProxyServer>> parseProxy(const std::string& value) {
  if (value.empty()) return std::optional<ProxyServer>();
  std::optional<Url> url = parseUrl(value);
  if (!url || url->scheme.empty() || url->host.empty()) url = parseUrl("http://" + value);
  if (!url || url->host.empty()) return Error("invalid proxy setting");
  std::string scheme = url->scheme;
  if (scheme == "socks5") scheme = "socks5h";
  if (scheme != "http" && scheme != "https" && scheme != "socks5h")
    return Error("unsupported proxy scheme \"" + url->scheme + "\"");

  ProxyServer proxy;
  proxy.secrets.push_back(value);
  proxy.url = scheme + "://";
  if (url->hasUser) {
    proxy.url += url->user + "@";
    proxy.secrets.push_back(url->user);
    const size_t colon = url->user.find(':');
    proxy.secrets.push_back(url->user.substr(0, colon));
    if (colon != std::string::npos) proxy.secrets.push_back(url->user.substr(colon + 1));
  }
  proxy.url += url->rawHost;
  const HostAndPort hostPort = splitHostPort(url->rawHost);
  if (hostPort.port.empty()) {
    proxy.url += ':';
    proxy.url += defaultProxyPort(scheme);
  }
  proxy.secrets.emplace_back(hostPort.host);
  std::erase_if(proxy.secrets, [](const std::string& s) { return s.empty(); });
  return std::optional<ProxyServer>(std::move(proxy));
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  if (lowerAscii(host) == "localhost") return true;
  const std::optional<Address> a = parseAddress(host);
  if (!a) return false;
  if (isMappedV4(*a)) return (*a)[12] == 127;
  static const Address kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return *a == kLoopback6;
}

NoProxy::NoProxy(std::string_view list) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string item = lowerAscii(trimAscii(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item.empty()) continue;
    if (item == "*") {
      all_ = true;
      return;
    }
    Entry entry;
    if (const size_t slash = item.find('/'); slash != std::string::npos) {
      bool v4 = false;
      const std::optional<Address> base = parseAddress(item.substr(0, slash), &v4);
      const std::string bits = item.substr(slash + 1);
      const int maxBits = v4 ? 32 : 128;
      if (!base || bits.empty() || bits.size() > 3 ||
          bits.find_first_not_of("0123456789") != std::string::npos || std::stoi(bits) > maxBits)
        continue;  // not a range and not a name either
      entry.address.assign(base->begin(), base->end());
      entry.prefixBits = std::stoi(bits) + (v4 ? 96 : 0);
      entries_.push_back(std::move(entry));
      continue;
    }
    const HostAndPort hostPort = splitHostPort(item);
    std::string_view host = hostPort.host;
    if (host.empty()) continue;  // ":80" names no host
    entry.port = hostPort.port;
    if (const std::optional<Address> a = parseAddress(host)) {
      entry.address.assign(a->begin(), a->end());
      entries_.push_back(std::move(entry));
      continue;
    }
    if (host.starts_with("*.")) host.remove_prefix(1);
    if (host.empty() || host == ".") continue;
    entry.matchesItself = host.front() != '.';
    entry.host = entry.matchesItself ? "." + std::string(host) : std::string(host);
    entries_.push_back(std::move(entry));
  }
}

bool NoProxy::covers(std::string_view hostText, std::string_view port) const {
  if (all_) return true;
  const std::string host = lowerAscii(stripBrackets(hostText));
  const std::optional<Address> address = parseAddress(host);
  for (const Entry& e : entries_) {
    if (!e.port.empty() && e.port != port) continue;
    if (!e.address.empty()) {
      if (!address) continue;
      Address a{};
      std::memcpy(a.data(), e.address.data(), a.size());
      if (e.prefixBits < 0
              ? a == *address
              : isMappedV4(a) == isMappedV4(*address) && prefixEqual(a, *address, e.prefixBits))
        return true;
      continue;
    }
    if (host.ends_with(e.host) ||
        (e.matchesItself && std::string_view(host) == std::string_view(e.host).substr(1)))
      return true;
  }
  return false;
}

namespace {

// Whether `host` (lower case) matches a bypass pattern, "*" standing for any run of characters.
bool wildcardMatches(std::string_view pattern, std::string_view host) {
  size_t p = 0, h = 0, star = std::string_view::npos, resume = 0;
  while (h < host.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = h;
    } else if (p < pattern.size() && pattern[p] == host[h]) {
      ++p, ++h;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      h = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string_view> systemListItems(std::string_view list) {
  std::vector<std::string_view> items;
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = list.find_first_of("; \t\r\n", at);
    const std::string_view item = list.substr(at, end == std::string_view::npos ? end : end - at);
    if (!item.empty()) items.push_back(item);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return items;
}

// The bypass list as WinHTTP reads it: "<local>" for names without a dot, else patterns with "*"
// wildcards, each perhaps with a scheme ("http://") and a port.
bool bypassed(std::string_view list, std::string_view scheme, std::string_view hostText,
              std::string_view port) {
  const std::string host = lowerAscii(hostText);
  for (const std::string_view raw : systemListItems(list)) {
    std::string item = lowerAscii(raw);
    if (item == "<local>") {
      if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
      continue;
    }
    if (const size_t sep = item.find("://"); sep != std::string::npos) {
      if (item.substr(0, sep) != scheme) continue;
      item.erase(0, sep + 3);
    }
    const size_t colon = item.rfind(':');
    if (colon != std::string::npos && item.find(']') == std::string::npos &&
        item.find(':') == colon) {
      if (item.substr(colon + 1) != port) continue;
      item.resize(colon);
    }
    if (item.size() >= 2 && item.front() == '[' && item.back() == ']')
      item = item.substr(1, item.size() - 2);
    if (wildcardMatches(item, host)) return true;
  }
  return false;
}

// The proxy a WinHTTP proxy list names for a scheme: its "scheme=" entry, else its first entry
// for every scheme; none when it names only other schemes.
std::string pickFromList(std::string_view list, std::string_view scheme) {
  std::string any;
  for (const std::string_view item : systemListItems(list)) {
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (any.empty() && lowerAscii(item) != "direct") any = item;
      continue;
    }
    if (lowerAscii(item.substr(0, eq)) == scheme) return std::string(item.substr(eq + 1));
  }
  return any;
}

std::string fromList(std::string_view list, std::string_view bypass, std::string_view scheme,
                     std::string_view host, std::string_view port) {
  if (list.empty() || bypassed(bypass, scheme, host, port)) return {};
  return pickFromList(list, scheme);
}

}  // namespace

std::string systemProxyFor(const SystemProxySettings& settings, const ResolveProxy& resolve,
                           std::string_view scheme, std::string_view host, std::string_view port) {
  if ((settings.autoDetect || !settings.autoConfigUrl.empty()) && resolve) {
    std::string url(scheme);
    url += "://";
    url += host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : host;
    url += ':';
    url += port;
    url += '/';
    if (const std::optional<ResolvedProxy> found = resolve(url))
      return fromList(found->proxy, found->bypass, scheme, host, port);
  }
  return fromList(settings.proxy, settings.bypass, scheme, host, port);
}

#ifndef _WIN32
SystemProxy hostSystemProxy() { return {}; }
#endif

ProxyChooser::ProxyChooser(const Getenv& getenv, SystemProxy system)
    // Under CGI, HTTP_PROXY can be set by a request's "Proxy:" header; only the lower-case
    // name is then trusted.
    : http_(parseProxy(
          firstNonEmpty(getenv, getenv("REQUEST_METHOD").value_or("").empty() ? "HTTP_PROXY" : "",
                        "http_proxy"))),
      https_(parseProxy(firstNonEmpty(getenv, "HTTPS_PROXY", "https_proxy"))),
      noProxy_(firstNonEmpty(getenv, "NO_PROXY", "no_proxy")),
      system_(std::move(system)) {
  // Any proxy variable, even one that names no usable proxy, means the environment decides.
  for (const std::string_view name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy"}) {
    if (const std::optional<std::string> value = getenv(name); value && !value->empty())
      fromEnvironment_ = true;
  }
}

Result<std::optional<ProxyServer>> ProxyChooser::choose(std::string_view scheme,
                                                        std::string_view host,
                                                        std::string_view port) const {
  const std::string_view bare = stripBrackets(host);
  if (isLoopbackHost(bare) || noProxy_.covers(bare, port)) return std::optional<ProxyServer>();
  if (!fromEnvironment_ && system_.settings) return fromSystem(scheme, bare, port);
  return scheme == "https" ? https_ : http_;
}

Result<std::optional<ProxyServer>> ProxyChooser::fromSystem(std::string_view scheme,
                                                            std::string_view host,
                                                            std::string_view port) const {
  const SystemProxySettings& settings = *system_.settings;
  std::string proxy;
  if (settings.autoDetect || !settings.autoConfigUrl.empty()) {
    std::string key(scheme);
    key += "://";
    key += lowerAscii(host);
    key += ':';
    key += port;
    std::lock_guard<std::mutex> hold(resolved_->lock);  // one resolution at a time, as WinHTTP's
    auto it = resolved_->proxies.find(key);
    if (it == resolved_->proxies.end())
      it = resolved_->proxies.emplace(key, systemProxyFor(settings, system_.resolve, scheme, host, port)).first;
    proxy = it->second;
  } else {
    proxy = systemProxyFor(settings, system_.resolve, scheme, host, port);
  }
  return parseProxy(proxy);
}

}  // namespace plenvik
