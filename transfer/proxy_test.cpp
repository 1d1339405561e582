#include "transfer/proxy.h"

#include <gtest/gtest.h>

#include <map>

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
    });
    const auto chosen = chooser.choose(c.scheme, c.host, c.port);
    std::string got = !chosen ? "error" : *chosen ? (*chosen)->url : "";
    EXPECT_EQ(got, c.proxy) << c.scheme << "://" << c.host;
  }
}

TEST(ProxyChooser, KeepsCredentialsAmongTheSecrets) {
  const ProxyChooser chooser([](std::string_view name) -> std::optional<std::string> {
    if (name == "HTTPS_PROXY") return "http://alice:s3cret@proxy.corp:3128";
    return std::nullopt;
  });
  const auto chosen = chooser.choose("https", "m.example", "443");
  ASSERT_TRUE(chosen && *chosen);
  const std::vector<std::string>& secrets = (*chosen)->secrets;
  for (const char* s : {"alice", "s3cret", "proxy.corp"})
    EXPECT_NE(std::find(secrets.begin(), secrets.end(), s), secrets.end()) << s;
}

}  // namespace
}  // namespace plenvik
