// Proxies chosen from the environment and the credentials each request may carry.
#include <string>
#include <vector>

#include "tests/support/raw_server.h"
#include "tests/support/test_proxy.h"
#include "tests/support/tls_identity.h"
#include "transfer/client_test.h"

namespace plenvik {
namespace {

using testing::HttpServer;
using testing::RawConnection;
using testing::RawServer;
using testing::readFile;
using testing::TestProxy;

// The user's credentials (credential headers and the URL's user:password) go to the user's
// host on every request, redirects back to it included, to the hosts the user trusts, and
// nowhere else; each other host is named once by the notice. The names reach the loopback
// server through the test proxy.
TEST_F(ClientTest, CredentialsGoOnlyToTheUsersHostAndTrustedHosts) {
  TestProxy proxy;
  env_["HTTP_PROXY"] = proxy.url();
  const std::string port = std::to_string(server_.port());
  const std::string at = ":" + port;
  server_.on("/start", [&](const httplib::Request&, httplib::Response& r) {
    redirectTo(r, 302, "http://cdn.media.test" + at + "/sub");
  });
  server_.on("/sub", [&](const httplib::Request&, httplib::Response& r) {
    redirectTo(r, 302, "http://other.test" + at + "/away");
  });
  server_.on("/away", [&](const httplib::Request&, httplib::Response& r) {
    redirectTo(r, 302, "http://MEDIA.test" + at + "/back");
  });
  server_.put("/back", "done");
  const std::string basic = "Basic YWxpY2U6aHVudGVyMnB3";  // alice:hunter2pw
  struct Case {
    std::string name;
    std::string url;  // asked for, and the user's
    std::vector<std::string> trusted;
    std::vector<bool> credentials;  // /start, /sub, /away, /back
    std::vector<std::string> notices;
  } cases[] = {
      {"the user's host only",
       "http://media.test" + at + "/start",
       {},
       {true, false, false, true},
       {"cdn.media.test", "other.test"}},
      {"a trusted host",
       "http://media.test" + at + "/start",
       {"other.test"},
       {true, false, true, true},
       {"cdn.media.test"}},
      {"a trusted host on another port", "http://media.test" + at + "/start", {"other.test:1"},
       {true, false, false, true}, {"cdn.media.test", "other.test"}},
      {"every host", "http://media.test" + at + "/start", {"*"}, {true, true, true, true}, {}},
      {"user and password in the URL",
       "http://alice:hunter2pw@media.test" + at + "/start",
       {},
       {true, false, false, true},
       {"cdn.media.test", "other.test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearLog();
    const bool inUrl = c.url.find('@') != std::string::npos;
    ClientSettings s = settings(inUrl ? HeaderMap{{"x-trace", "kept"}}
                                      : HeaderMap{{"authorization", "Bearer t0ken"},
                                                  {"cookie", "session=c00kie"},
                                                  {"x-trace", "kept"}});
    s.credentialUrl = c.url;
    for (const std::string& t : c.trusted) s.trustedHosts.push_back(*parseTrustedHost(t));
    std::vector<std::string> notices;
    s.notice = [&](std::string_view line) { notices.emplace_back(line); };
    HttpClient client(s);
    const Result<std::string> body = client.fetchBytes(c.url);
    ASSERT_TRUE(body.ok()) << body.error().text();
    EXPECT_EQ(*body, "done");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(requests[i].path);
      const bool sent = c.credentials[i];
      if (inUrl) {
        EXPECT_EQ(requests[i].header("Authorization"), sent ? basic : "");
      } else {
        EXPECT_EQ(requests[i].header("Authorization"), sent ? "Bearer t0ken" : "");
        EXPECT_EQ(requests[i].header("Cookie"), sent ? "session=c00kie" : "");
      }
      EXPECT_EQ(requests[i].header("X-Trace"), "kept");
    }
    ASSERT_EQ(notices.size(), c.notices.size());
    for (size_t i = 0; i < notices.size(); ++i) {
      EXPECT_TRUE(contains(notices[i], "requests to " + c.notices[i] + " go without")) << notices[i];
      EXPECT_TRUE(contains(notices[i], "-trust-host " + c.notices[i])) << notices[i];
      EXPECT_FALSE(contains(notices[i], "hunter2pw")) << notices[i];
    }
  }
}

TEST_F(ClientTest, ProxyIsChosenPerRequestFromTheEnvironment) {
  TestProxy plain;
  TestProxy tunnel;
  HttpServer secure(testing::makeSelfSignedIdentity({"media.test"}));
  secure.put("/tls", "over tls");
  const std::string port = std::to_string(server_.port());
  server_.on("/up", [&](const httplib::Request&, httplib::Response& r) {
    redirectTo(r, 302, secure.url("/tls", "media.test"));
  });
  server_.put("/local", "direct");
  env_["HTTP_PROXY"] = plain.url();
  env_["https_proxy"] = tunnel.url();
  ClientSettings s = settings();
  s.insecure = true;
  HttpClient client(s);

  // http through the forward proxy, then a redirect to https through a CONNECT tunnel.
  const Result<std::string> body = client.fetchBytes(server_.url("/up", "media.test"));
  ASSERT_TRUE(body.ok()) << body.error().text();
  EXPECT_EQ(*body, "over tls");
  EXPECT_EQ(plain.log(), std::vector<std::string>{"GET " + server_.url("/up", "media.test")});
  EXPECT_EQ(tunnel.log(),
            std::vector<std::string>{"CONNECT media.test:" + std::to_string(secure.port())});

  // Loopback hosts never go through a proxy.
  ASSERT_TRUE(client.fetchBytes(server_.url("/local", "localhost")).ok());
  EXPECT_EQ(plain.log().size(), 1u);

  // NO_PROXY names go direct (and here cannot be resolved, which shows they went direct).
  env_["NO_PROXY"] = ".test";
  HttpClient exempt(settings());
  EXPECT_FALSE(exempt.fetchBytes(server_.url("/local", "media.test")).ok());
  EXPECT_EQ(plain.log().size(), 1u);
}

TEST_F(ClientTest, Socks5ProxyResolvesNamesAndTakesCredentials) {
  TestProxy socks;
  server_.put("/seg.m4s", "via socks");
  env_["HTTP_PROXY"] = "socks5://alice:pw@127.0.0.1:" + std::to_string(socks.port());
  HttpClient client(settings());
  const fs::path target = dir_ / "seg.m4s";
  ASSERT_OK(client.fetchToFile(server_.url("/seg.m4s", "media.test"), target, false));
  EXPECT_EQ(readFile(target), "via socks");
  EXPECT_EQ(socks.log(),
            std::vector<std::string>{"SOCKS5 media.test:" + std::to_string(server_.port())});
  EXPECT_EQ(socks.credentials(), std::vector<std::string>{"alice:pw"});
}

TEST_F(ClientTest, SecretsNeverShowInErrors) {
  RawServer refuser([](RawConnection&) {});  // accepts, then closes at once
  const std::string proxyPort = std::to_string(refuser.port());
  struct Case {
    std::string proxy;
  } cases[] = {
      {"http://alice:pr0xypass@127.0.0.1:" + proxyPort},
      {"socks5://alice:pr0xypass@127.0.0.1:" + proxyPort},
      {"http://alice:pr0xypass@127.0.0.1:1"},
  };
  for (const Case& c : cases) {
    env_["HTTP_PROXY"] = c.proxy;
    HttpClient client(settings({{"authorization", "Bearer h3adersecret"}}));
    const Result<std::string> body = client.fetchBytes("http://media.test/x");
    ASSERT_FALSE(body.ok());
    for (const char* secret : {"pr0xypass", "alice", "h3adersecret"})
      EXPECT_FALSE(contains(body.error().text(), secret)) << body.error().text();
  }
}

}  // namespace
}  // namespace plenvik
