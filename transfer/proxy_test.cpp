#include "transfer/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace plenvik {
namespace {

TEST(NoProxy, MatchesNamesSuffixesAddressesRangesAndPorts) {
  struct Case {
    std::string_view list;
    std::string_view host;
    std::string_view port;
    bool covered;
  } cases[] = {
      {"example.com", "example.com", "80", true},
      {"example.com", "cdn.example.com", "443", true},
      {"example.com", "badexample.com", "80", false},
      {".example.com", "cdn.example.com", "80", true},
      {".example.com", "example.com", "80", false},
      {"*.example.com", "a.b.example.com", "80", true},
      {"EXAMPLE.com", "Cdn.Example.COM", "80", true},
      {"example.com:8080", "example.com", "8080", true},
      {"example.com:8080", "example.com", "80", false},
      {" other.org , example.com ", "example.com", "80", true},
      {"10.0.0.1", "10.0.0.1", "80", true},
      {"10.0.0.1", "10.0.0.2", "80", false},
      {"10.0.0.1:443", "10.0.0.1", "80", false},
      {"10.0.0.0/8", "10.200.3.4", "80", true},
      {"10.0.0.0/8", "11.0.0.1", "80", false},
      {"192.168.1.0/25", "192.168.1.127", "80", true},
      {"192.168.1.0/25", "192.168.1.128", "80", false},
      {"2001:db8::/32", "2001:db8::1", "443", true},
      {"2001:db8::/32", "[2001:db8::1]", "443", true},
      {"2001:db8::/32", "2001:db9::1", "443", false},
      {"::/0", "10.0.0.1", "80", false},  // an IPv6 range holds no IPv4 address
      {"[2001:db8::1]:443", "2001:db8::1", "443", true},
      {"2001:db8::1", "2001:db8::1", "80", true},
      {"*", "anything.example", "80", true},
      {"", "example.com", "80", false},
      {",,", "example.com", "80", false},
      {"10.0.0.0/99", "10.0.0.1", "80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoProxy(c.list).covers(c.host, c.port), c.covered)
        << "NO_PROXY=" << c.list << " host=" << c.host << ":" << c.port;
  }
}

TEST(ProxyChooser, PicksTheVariableOfTheSchemeUnlessExempt) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string_view scheme;
    std::string_view host;
    std::string_view port;
    std::string_view proxy;  // "" for direct, "error" for a refused setting
  } cases[] = {
      {{{"HTTP_PROXY", "http://p:3128"}}, "http", "media.example", "80", "http://p:3128"},
      {{{"HTTP_PROXY", "http://p:3128"}}, "https", "media.example", "443", ""},
      {{{"HTTPS_PROXY", "http://p:3128"}}, "https", "media.example", "443", "http://p:3128"},
      {{{"https_proxy", "http://low:1"}}, "https", "media.example", "443", "http://low:1"},
      {{{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}},
       "http",
       "m.example",
       "80",
       "http://up:1"},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://low:1"}},
       "http",
       "m.example",
       "80",
       "http://low:1"},
      {{{"HTTP_PROXY", "p.example:8080"}}, "http", "m.example", "80", "http://p.example:8080"},
      {{{"HTTP_PROXY", "p.example"}}, "http", "m.example", "80", "http://p.example:80"},
      {{{"HTTPS_PROXY", "https://p.example"}},
       "https",
       "m.example",
       "443",
       "https://p.example:443"},
      {{{"HTTP_PROXY", "socks5://u:pw@s.example:1080"}},
       "http",
       "m.example",
       "80",
       "socks5h://u:pw@s.example:1080"},
      {{{"HTTP_PROXY", "socks5h://s.example"}},
       "http",
       "m.example",
       "80",
       "socks5h://s.example:1080"},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "m.example"}}, "http", "m.example", "80", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"no_proxy", ".example"}}, "http", "m.example", "80", ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http", "localhost", "80", ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http", "127.8.9.1", "80", ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http", "[::1]", "80", ""},
      {{{"HTTP_PROXY", "ftp://p:1"}}, "http", "m.example", "80", "error"},
      // Under CGI a request header can set HTTP_PROXY; only http_proxy counts then.
      {{{"HTTP_PROXY", "http://evil:1"}, {"REQUEST_METHOD", "GET"}}, "http", "m.example", "80", ""},
      {{{"HTTP_PROXY", "http://evil:1"}, {"http_proxy", "http://p:1"}, {"REQUEST_METHOD", "GET"}},
       "http",
       "m.example",
       "80",
       "http://p:1"},
  };
  for (const Case& c : cases) {
    const Env env = c.env;
    const ProxyChooser chooser([&env](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    }, SystemProxy{});
    const auto chosen = chooser.choose(c.scheme, c.host, c.port);
    std::string got = !chosen ? "error" : *chosen ? (*chosen)->url : "";
    EXPECT_EQ(got, c.proxy) << c.scheme << "://" << c.host;
  }
}

// The Windows settings as values: a fixed proxy with its bypass list, a PAC script or
// auto-detection resolved per URL, and the fallback when resolving fails.
TEST(SystemProxy, FollowsTheSettingsAsWinHttpReadsThem) {
  struct Case {
    const char* name;
    SystemProxySettings settings;
    std::string_view scheme;
    std::string_view host;
    std::string_view port;
    std::string_view proxy;  // "" for direct
  } cases[] = {
      {"one proxy for every scheme", {false, "", "p.corp:8080", ""}, "https", "m.example", "443",
       "p.corp:8080"},
      {"per scheme", {false, "", "http=h.corp:80;https=s.corp:443", ""}, "https", "m.example",
       "443", "s.corp:443"},
      {"per scheme, blanks between", {false, "", "http=h.corp:80 https=s.corp:443", ""}, "http",
       "m.example", "80", "h.corp:80"},
      {"only another scheme's entry", {false, "", "http=h.corp:80", ""}, "https", "m.example",
       "443", ""},
      {"bypass by wildcard", {false, "", "p:1", "*.internal;10.*"}, "http", "cdn.internal", "80",
       ""},
      {"bypass by address pattern", {false, "", "p:1", "*.internal;10.*"}, "http", "10.1.2.3",
       "80", ""},
      {"bypass does not reach other hosts", {false, "", "p:1", "*.internal"}, "http",
       "internal.example", "80", "p:1"},
      {"<local>: names without a dot", {false, "", "p:1", "<local>"}, "http", "intranet", "80", ""},
      {"<local> leaves dotted names", {false, "", "p:1", "<local>"}, "http", "m.example", "80",
       "p:1"},
      {"bypass with scheme and port", {false, "", "p:1", "https://m.example:8443"}, "https",
       "M.Example", "8443", ""},
      {"bypass with another port", {false, "", "p:1", "m.example:8443"}, "https", "m.example",
       "443", "p:1"},
      {"a PAC script decides", {false, "http://wpad/proxy.pac", "fixed:1", ""}, "https",
       "m.example", "443", "pac.corp:3128"},
      {"a PAC script says direct", {true, "", "fixed:1", ""}, "https", "direct.example", "443", ""},
      {"a PAC script that fails: the fixed proxy", {true, "", "fixed:1", ""}, "https",
       "fails.example", "443", "fixed:1"},
      {"nothing set", {false, "", "", ""}, "http", "m.example", "80", ""},
  };
  std::vector<std::string> asked;
  const ResolveProxy pac = [&asked](std::string_view url) -> std::optional<ResolvedProxy> {
    asked.emplace_back(url);
    if (url.find("fails.example") != std::string_view::npos) return std::nullopt;
    if (url.find("direct.example") != std::string_view::npos) return ResolvedProxy{};
    return ResolvedProxy{"pac.corp:3128;backup.corp:3128", ""};
  };
  for (const Case& c : cases) {
    EXPECT_EQ(systemProxyFor(c.settings, pac, c.scheme, c.host, c.port), c.proxy) << c.name;
  }
  EXPECT_EQ(asked.front(), "https://m.example:443/");
}

TEST(SystemProxy, UsedOnlyWhenNoProxyVariableIsSet) {
  int resolved = 0;
  const SystemProxy system{SystemProxySettings{true, "", "", ""},
                           [&resolved](std::string_view) -> std::optional<ResolvedProxy> {
                             ++resolved;
                             return ResolvedProxy{"pac.corp:3128", ""};
                           }};
  const auto with = [](std::map<std::string, std::string> env) {
    return [env](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  };
  const auto urlOf = [](const Result<std::optional<ProxyServer>>& chosen) -> std::string {
    return !chosen ? "error" : *chosen ? (*chosen)->url : "";
  };
  const ProxyChooser systemOnly(with({}), system);
  EXPECT_EQ(urlOf(systemOnly.choose("https", "m.example", "443")), "http://pac.corp:3128");
  EXPECT_EQ(urlOf(systemOnly.choose("https", "m.example", "443")), "http://pac.corp:3128");
  EXPECT_EQ(resolved, 1) << "one resolution per scheme, host and port";
  EXPECT_EQ(urlOf(systemOnly.choose("http", "localhost", "80")), "");
  const ProxyChooser exempt(with({{"NO_PROXY", "m.example"}}), system);
  EXPECT_EQ(urlOf(exempt.choose("https", "m.example", "443")), "");
  // Any proxy variable puts the environment in charge, even for the other scheme.
  const ProxyChooser env(with({{"http_proxy", "http://env:1"}}), system);
  EXPECT_EQ(urlOf(env.choose("http", "m.example", "80")), "http://env:1");
  EXPECT_EQ(urlOf(env.choose("https", "m.example", "443")), "");
}

TEST(ProxyChooser, KeepsCredentialsAmongTheSecrets) {
  const ProxyChooser chooser([](std::string_view name) -> std::optional<std::string> {
    if (name == "HTTPS_PROXY") return "http://alice:s3cret@proxy.corp:3128";
    return std::nullopt;
  }, SystemProxy{});
  const auto chosen = chooser.choose("https", "m.example", "443");
  ASSERT_TRUE(chosen && *chosen);
  const std::vector<std::string>& secrets = (*chosen)->secrets;
  for (const char* s : {"alice", "s3cret", "proxy.corp"})
    EXPECT_NE(std::find(secrets.begin(), secrets.end(), s), secrets.end()) << s;
}

}  // namespace
}  // namespace plenvik
