// What goes over the wire: redirects, statuses, content encoding, the request's header
// lines, TLS and the schemes spoken.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/raw_server.h"
#include "tests/support/test_proxy.h"
#include "tests/support/tls_identity.h"
#include "transfer/client_test.h"
#include "transfer/session.h"

namespace plenvik {
namespace {

using testing::HttpServer;
using testing::RawConnection;
using testing::RawServer;
using testing::TestProxy;
using testing::readFile;
using testing::writeFile;

// The limit counts requests, the first one included: nine redirects reach the content on the tenth
// request, while a tenth redirect would need an eleventh request and fails.
TEST_F(ClientTest, FollowsRedirectsUpToTenRequests) {
  // /hop/N redirects to /hop/N-1 with the status of its turn; /hop/0 is the content.
  const int statuses[] = {301, 302, 303, 307, 308};
  for (int n = 1; n <= 12; ++n) {
    // The remainder spreads the five statuses over the chain: /hop/1 answers 302, /hop/4 answers
    // 308 and /hop/5 answers 301. The case of nine redirects therefore meets each status at least
    // once.
    const int status = statuses[n % 5];
    // An odd hop sends an absolute path, an even one a bare number that resolves against its own
    // directory: /hop/2 sends "1", which leads to /hop/1.
    server_.on(
        "/hop/" + std::to_string(n), [n, status](const httplib::Request&, httplib::Response& r) {
          // Relative and absolute locations alike.
          redirectTo(r, status, n % 2 ? "/hop/" + std::to_string(n - 1) : std::to_string(n - 1));
        });
  }
  server_.put("/hop/0", "content");
  HttpClient client(settings());

  struct Case {
    int redirects;
    bool ok;
  } cases[] = {{1, true}, {9, true}, {10, false}, {12, false}};
  for (const Case& c : cases) {
    server_.clearLog();
    const std::string url = server_.url("/hop/" + std::to_string(c.redirects));
    std::string base;
    const Result<std::string> body = client.fetchBytes(url, nullptr, &base);
    ASSERT_EQ(body.ok(), c.ok) << c.redirects;
    if (c.ok) {
      EXPECT_EQ(*body, "content");
      EXPECT_EQ(base, server_.url("/hop/0")) << "references resolve where the redirects led";
      EXPECT_EQ(server_.requests().size(), static_cast<size_t>(c.redirects + 1));
    } else {
      // The tenth answer is still a redirect, which ends the attempt. This failure is retried like
      // a bad status, so the whole chain runs again from its first URL.
      EXPECT_EQ(body.error().text(), "stopped after 10 redirects");
      EXPECT_EQ(server_.requests().size(), 50u);  // five attempts of ten requests
    }
    for (const auto& r : server_.requests()) EXPECT_EQ(r.method, "GET");
  }
}

TEST_F(ClientTest, ADocumentNotRedirectedResolvesAgainstTheUrlAsGiven) {
  server_.put("/a/m.mpd", "x");
  HttpClient client(settings());
  // Written as given, not as our serialiser would write it.
  std::string url = server_.url("/a/m.mpd");
  // The scheme is case-insensitive, so the fetch still works, but a client that parsed the URL and
  // wrote it out again would give back "http" and fail the comparison below.
  url.replace(0, 4, "HTTP");
  std::string base;
  ASSERT_TRUE(client.fetchBytes(url, nullptr, &base).ok());
  EXPECT_EQ(base, url);
}

// The 404 comes from /missing, yet the message must carry the URL the caller passed in, which is
// the one the caller can recognise.
TEST_F(ClientTest, ErrorAfterRedirectNamesTheUrlAskedFor) {
  server_.on("/old",
             [](const httplib::Request&, httplib::Response& r) { redirectTo(r, 302, "/missing"); });
  HttpClient client(settings());
  const std::string url = server_.url("/old");
  const Result<std::string> body = client.fetchBytes(url);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().text(), "HTTP 404 for " + url);
}

// Both servers redirect to the same plain /to, so the two fetches differ just in the scheme they
// come from. The https URL must not leak into a plain-text request.
TEST_F(ClientTest, RedirectCarriesRefererExceptFromHttpsToHttp) {
  HttpServer secure(testing::makeSelfSignedIdentity());
  server_.on("/from", [&](const httplib::Request&, httplib::Response& r) {
    redirectTo(r, 302, server_.url("/to"));
  });
  secure.on("/from", [&](const httplib::Request&, httplib::Response& r) {
    redirectTo(r, 302, server_.url("/to"));
  });
  server_.put("/to", "x");
  ClientSettings s = settings();
  // The secure server's certificate is self-signed, so without this the second fetch would fail
  // before its redirect.
  s.insecure = true;
  HttpClient client(s);

  ASSERT_TRUE(client.fetchBytes(server_.url("/from")).ok());
  ASSERT_TRUE(client.fetchBytes(secure.url("/from")).ok());
  std::vector<std::string> referers;
  // The log of server_ also holds its own /from request; the filter leaves the two arrivals at
  // /to, in the order of the fetches.
  for (const auto& r : server_.requests()) {
    if (r.path == "/to") referers.push_back(r.header("Referer"));
  }
  EXPECT_EQ(referers, (std::vector<std::string>{server_.url("/from"), ""}));
}

// A redirect status with a missing or empty Location cannot be followed, and 304 is no redirect at
// all. Each counts as a finished fetch whose body is handed over as it came, even when that body
// is empty.
TEST_F(ClientTest, UnfollowedStatusesBelow400AreSuccess) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/not-modified", 304, ""},
      {"/found-nowhere", 302, "moved, but where?"},
      {"/ok", 200, "fine"},
      {"/empty-location", 301, "x"},
  };
  for (const Case& c : cases) {
    server_.on(c.path, [c](const httplib::Request&, httplib::Response& r) {
      r.status = c.status;
      if (c.path == "/empty-location") r.set_header("Location", "");
      if (!c.body.empty()) r.set_content(c.body, "application/octet-stream");
    });
  }
  HttpClient client(settings());
  for (const Case& c : cases) {
    const Result<std::string> body = client.fetchBytes(server_.url(c.path));
    ASSERT_TRUE(body.ok()) << c.path << ": " << body.error().text();
    EXPECT_EQ(*body, c.body) << c.path;
  }
  // Nothing above was taken for a failure, so the retry rule never asked for a wait.
  EXPECT_TRUE(waits().empty());
}

// Both cases send the same Accept-Encoding line, so the server compresses both times. What differs
// is who asked: the client's own header is undone on arrival, while a caller who sets the header
// gets the encoded bytes.
TEST_F(ClientTest, GzipIsDecodedOnlyWhenTheClientAskedForIt) {
  const std::string text(4000, 'a');
  server_.put("/doc.txt", text, "text/plain");  // the server compresses text when asked
  struct Case {
    HeaderMap headers;
    std::string sentEncoding;
    bool decoded;
  } cases[] = {
      {{}, "gzip", true},
      {{{"accept-encoding", "gzip"}}, "gzip", false},
  };
  for (const Case& c : cases) {
    server_.clearLog();
    HttpClient client(settings(c.headers));
    const Result<std::string> body = client.fetchBytes(server_.url("/doc.txt"));
    ASSERT_TRUE(body.ok()) << body.error().text();
    ASSERT_EQ(server_.requests().size(), 1u);
    // A custom accept-encoding must replace the client's own line, not join it, whatever the case
    // of its name.
    EXPECT_EQ(server_.requests()[0].headerCount("Accept-Encoding"), 1u);
    EXPECT_EQ(server_.requests()[0].header("Accept-Encoding"), c.sentEncoding);
    if (c.decoded) {
      EXPECT_EQ(*body, text);
    } else {
      // These two bytes open every gzip stream, so their presence shows that nothing was decoded.
      EXPECT_TRUE(body->starts_with("\x1f\x8b")) << "expected the gzip stream as sent";
    }
    // The way to disk must treat the encoding just as the way into memory does, hence the
    // comparison with the body fetched above.
    const fs::path target = dir_ / (c.decoded ? "decoded.txt" : "raw.txt");
    ASSERT_OK(client.fetchToFile(server_.url("/doc.txt"), target, false));
    EXPECT_EQ(readFile(target), *body);
  }

  // A custom Range asks for no encoding either, and gets the bytes as sent.
  server_.clearLog();
  // The range is inclusive, so 0-9 means ten bytes. With gzip on, the range could cut a piece out
  // of the compressed stream, which cannot be decoded by itself.
  HttpClient ranged(settings({{"range", "bytes=0-9"}}));
  const Result<std::string> part = ranged.fetchBytes(server_.url("/doc.txt"));
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(*part, std::string(10, 'a'));
  EXPECT_EQ(server_.requests()[0].headerCount("Accept-Encoding"), 0u);
}

// The header lines of each request exactly as they arrived, names as sent.
class HeadCapture {
 public:
  HeadCapture()
      : server_([this](RawConnection& c) {
          // The loop lets one connection carry several requests and ends when no further head
          // arrives. The Content-Length in the answer tells the client where the body stops, so
          // the connection can stay open.
          while (const std::optional<std::string> head = c.readHead()) {
            {
              std::lock_guard<std::mutex> hold(lock_);
              heads_.push_back(*head);
            }
            if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx")) return;
          }
        }) {}
  std::string url(std::string_view path) const { return server_.origin() + std::string(path); }
  // Every "Name: value" line of the last request.
  std::multimap<std::string, std::string> lastHeaders() const {
    std::lock_guard<std::mutex> hold(lock_);
    // A multimap keeps repeated names, so a header sent twice shows up as two entries instead of
    // being hidden.
    std::multimap<std::string, std::string> out;
    if (heads_.empty()) return out;
    // The views below point into the stored string, so the lock has to be held until the parsing
    // is done: a push_back meanwhile could move the strings.
    std::string_view rest = heads_.back();
    // Drops the request line, which has no colon-separated name and value.
    rest.remove_prefix(rest.find("\r\n") + 2);
    // Stops at the blank line that ends the head. With "Host: a\r\n\r\n" left, the line is 7
    // bytes, 9 are removed, and the 2 that remain end the loop.
    while (rest.size() > 2) {
      const std::string_view line = rest.substr(0, rest.find("\r\n"));
      const size_t colon = line.find(':');
      std::string_view value = line.substr(colon + 1);
      // Takes off a single space, the usual separator; further spaces stay in the value and would
      // show in a comparison.
      if (value.starts_with(' ')) value.remove_prefix(1);
      out.emplace(std::string(line.substr(0, colon)), std::string(value));
      rest.remove_prefix(line.size() + 2);
    }
    return out;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> heads_;
  // Declared last, so it is built after the mutex and the list its handler uses, and destroyed
  // before them. Moving it up would let the handler touch members that do not exist yet or any
  // more.
  RawServer server_;
};

// Custom headers replace the fixed ones whatever their case, and the same header given under two
// spellings goes out once. Host and the headers that frame a body are dropped. An empty value is
// sent as such, except for User-Agent, where it removes the line.
TEST_F(ClientTest, SendsFixedAndCustomHeadersOnceUnderCanonicalNames) {
  HeadCapture capture;
  using Lines = std::multimap<std::string, std::string>;
  const std::string host = capture.url("").substr(7);
  struct Case {
    HeaderMap custom;
    Lines expected;  // the whole request head, names exactly as sent
  } cases[] = {
      {{},
       {{"Host", host},
        {"User-Agent", std::string(kUserAgent)},
        {"Accept", "*/*"},
        {"Accept-Encoding", "gzip"}}},
      {{{"user-agent", "Tool/2"},
        {"ACCEPT", "application/dash+xml"},
        {"x-forwarded-for", "10.1.1.1"},
        {"referer", "https://a.example/"},
        {"Referer", "https://a.example/"},
        {"host", "evil.example"},
        {"content-length", "99"},
        {"transfer-encoding", "chunked"},
        {"trailer", "X-T"},
        {"x-empty", ""}},
       {{"Host", host},
        {"User-Agent", "Tool/2"},
        {"Accept", "application/dash+xml"},
        {"Accept-Encoding", "gzip"},
        {"X-Forwarded-For", "10.1.1.1"},
        {"Referer", "https://a.example/"},
        {"X-Empty", ""}}},
      {{{"user-agent", ""}}, {{"Host", host}, {"Accept", "*/*"}, {"Accept-Encoding", "gzip"}}},
  };
  for (const Case& c : cases) {
    HttpClient client(settings(c.custom));
    ASSERT_TRUE(client.fetchBytes(capture.url("/h")).ok());
    // The whole set is compared, so an unexpected extra line fails too. The order in which
    // different names were sent is not checked, since the multimap sorts them.
    EXPECT_EQ(capture.lastHeaders(), c.expected);
  }
}

// A certificate that does not verify fails at once, without a retry or a wait, and says how
// to trust it; its CA given as a bundle, or -insecure, lets the fetch through.
TEST_F(ClientTest, ACertificateThatDoesNotVerifyFailsAtOnceAndSaysWhatToDo) {
  const testing::TlsIdentity identity = testing::makeSelfSignedIdentity();
  HttpServer secure(identity);
  secure.put("/m.mpd", "<MPD/>");
  writeFile(dir_ / "its.pem", identity.certificatePem);
  writeFile(dir_ / "another.pem", testing::makeSelfSignedIdentity().certificatePem);
  struct Case {
    std::string name;
    bool insecure;
    std::string bundle;
    bool fetched;
  } cases[] = {
      {"neither", false, "", false},
      {"its CA", false, (dir_ / "its.pem").string(), true},
      {"another CA", false, (dir_ / "another.pem").string(), false},
      {"-insecure", true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture gathers waits across clients, so each case starts from an empty list.
    waits_.clear();
    ClientSettings s = settings();
    s.insecure = c.insecure;
    s.caBundleFile = c.bundle;
    HttpClient client(s);
    const Result<std::string> body = client.fetchBytes(secure.url("/m.mpd"));
    // Forced, because the case "its CA" leaves m.mpd on disk: without force, "another CA" would
    // find the file present and succeed without any handshake.
    const Status file = client.fetchToFile(secure.url("/m.mpd"), dir_ / "m.mpd", true);
    EXPECT_EQ(body.ok(), c.fetched);
    EXPECT_EQ(!file.has_value(), c.fetched);
    if (c.fetched) {
      EXPECT_EQ(*body, "<MPD/>");
      continue;
    }
    for (const std::string& text : {body.error().text(), file->text()}) {
      EXPECT_TRUE(contains(text, "certificate")) << text;
      EXPECT_TRUE(contains(text, "-cacert FILE")) << text;
      EXPECT_TRUE(contains(text, "-insecure")) << text;
    }
    EXPECT_TRUE(waits().empty());
  }
}

// A handshake cut off by the server is a connection failure like any other: tried again.
TEST_F(ClientTest, AHandshakeTheServerCutsOffIsTriedAgain) {
  // Reads the first 16 bytes of the client's hello and returns without answering, so the handshake
  // breaks off before any certificate is seen.
  RawServer cutting([](RawConnection& c) {
    char hello[16];
    c.readExactly(hello, sizeof hello);
  });
  HttpClient client(settings());
  const Result<std::string> body = client.fetchBytes(cutting.origin("https") + "/m.mpd");
  ASSERT_FALSE(body.ok());
  // The advice about trusting a certificate belongs to failed verification and would mislead here.
  EXPECT_FALSE(contains(body.error().text(), "-cacert")) << body.error().text();
  EXPECT_EQ(cutting.connections(), 5);
  EXPECT_EQ(waits(), fiveWaits());
}

// With a cookie file, libcurl's engine sends each cookie where its domain, path and secure
// flag let it, and keeps what servers set for every client of the run. The names reach the
// loopback servers through the test proxy (loopback itself counts as secure to libcurl).
TEST_F(ClientTest, CookiesGoWhereTheirDomainPathAndSecureFlagAllowAndServersSetMore) {
  TestProxy proxy;
  env_["HTTP_PROXY"] = proxy.url();
  HttpServer other;
  // Both servers offer the same paths, so differences in the cookies come from the host name and
  // not from what was asked.
  for (HttpServer* s : {&server_, &other}) {
    s->put("/vod/a", "a");
    s->put("/b", "b");
  }
  server_.on("/set", [](const httplib::Request&, httplib::Response& r) {
    r.set_header("Set-Cookie", "fresh=1; Path=/");
    r.set_content("set", "text/plain");
  });
  const std::string media = "http://www.media.test:" + std::to_string(server_.port());
  const std::string cdn = "http://cdn.test:" + std::to_string(other.port());
  // Each line has the tab-separated fields of a cookie file: domain, whether subdomains match,
  // path, secure flag, expiry, name and value. An expiry of 0 marks a session cookie.
  const auto share = std::make_shared<ClientShare>(std::vector<std::string>{
      ".media.test\tTRUE\t/\tFALSE\t0\tsite\ts1",
      "www.media.test\tFALSE\t/vod\tFALSE\t0\tvod\tv1",
      "www.media.test\tFALSE\t/\tTRUE\t0\tsecure\tx",
      "cdn.test\tFALSE\t/\tFALSE\t0\telsewhere\ty",
  });
  ClientSettings s = settings();
  s.share = share;
  HttpClient first(s);
  ASSERT_TRUE(first.fetchBytes(media + "/vod/a").ok());
  ASSERT_TRUE(first.fetchBytes(media + "/b").ok());
  ASSERT_TRUE(first.fetchBytes(cdn + "/vod/a").ok());
  ASSERT_TRUE(first.fetchBytes(media + "/set").ok());
  // A second client built from the same settings holds the same share, so it must send the cookie
  // that the first one was given by /set.
  HttpClient second(s);
  ASSERT_OK(second.fetchToFile(media + "/b", dir_ / "b", true));
  const auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 4u);
  // Cookies with the longer path come first, so vod precedes site. The cookie named secure is
  // absent throughout, because these URLs are plain http.
  EXPECT_EQ(sent[0].header("Cookie"), "vod=v1; site=s1");
  EXPECT_EQ(sent[1].header("Cookie"), "site=s1");
  // Index 2 is the /set request and index 3 the second client's /b; the fetch from cdn.test is in
  // the other server's log.
  EXPECT_EQ(sent[3].header("Cookie"), "fresh=1; site=s1");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("Cookie"), "elsewhere=y");

  // Without a cookie file nothing is kept.
  HttpClient plain(settings());
  server_.clearLog();
  ASSERT_TRUE(plain.fetchBytes(media + "/set").ok());
  ASSERT_TRUE(plain.fetchBytes(media + "/b").ok());
  EXPECT_EQ(server_.requests()[1].headerCount("Cookie"), 0u);
}

TEST_F(ClientTest, OnlyHttpAndHttpsAreSpoken) {
  writeFile(dir_ / "secret.txt", "local secret");
  const std::string fileUrl = "file://" + (dir_ / "secret.txt").string();
  server_.on("/to-file",
             [&](const httplib::Request&, httplib::Response& r) { redirectTo(r, 302, fileUrl); });
  server_.on("/to-ftp", [&](const httplib::Request&, httplib::Response& r) {
    redirectTo(r, 302, "ftp://127.0.0.1/x");
  });
  HttpClient client(settings());
  // Each scheme is tried directly and as the goal of a redirect, since a check on the first URL
  // alone would miss the second way in. The message is the same for both.
  const std::pair<std::string, std::string> cases[] = {
      {fileUrl, "file"},
      {"ftp://127.0.0.1/x", "ftp"},
      {server_.url("/to-file"), "file"},
      {server_.url("/to-ftp"), "ftp"},
  };
  for (const auto& [url, scheme] : cases) {
    const Result<std::string> body = client.fetchBytes(url);
    ASSERT_FALSE(body.ok()) << url;
    EXPECT_EQ(body.error().text(), "unsupported protocol scheme \"" + scheme + "\"");
    const fs::path target = dir_ / "out.bin";
    EXPECT_FAILS(client.fetchToFile(url, target, false)) << url;
    EXPECT_FALSE(fs::exists(target));
  }
  EXPECT_EQ(readFile(dir_ / "secret.txt"), "local secret");
}

}  // namespace
}  // namespace plenvik
