#include "transfer/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/http_server.h"
#include "tests/support/nginx_host.h"
#include "tests/support/raw_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_proxy.h"
#include "tests/support/tls_identity.h"

namespace plenvik {
namespace {

using std::chrono::milliseconds;
using testing::HttpServer;
using testing::RawConnection;
using testing::RawServer;
using testing::readFile;
using testing::TempDir;
using testing::TestProxy;
using testing::writeFile;
namespace fs = std::filesystem;

constexpr milliseconds kUnit{1};

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Bytes that differ from their neighbours, so that a lost or repeated piece shows.
std::string patterned(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

void redirectTo(httplib::Response& response, int status, const std::string& location) {
  response.status = status;
  response.set_header("Location", location);
}

// Every test runs with a fake environment and records the waits instead of sleeping them.
class ClientTest : public ::testing::Test {
 protected:
  ClientSettings settings(HeaderMap headers = {}) {
    ClientSettings s;
    s.waitUnit = kUnit;
    s.customHeaders = std::move(headers);
    s.getenv = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = env_.find(std::string(name));
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    s.sleep = [this](milliseconds wait) {
      std::lock_guard<std::mutex> hold(lock_);
      waits_.push_back(wait);
    };
    return s;
  }
  std::vector<milliseconds> waits() {
    std::lock_guard<std::mutex> hold(lock_);
    return waits_;
  }
  static std::vector<milliseconds> fiveWaits() {
    return {1 * kUnit, 2 * kUnit, 3 * kUnit, 4 * kUnit, 5 * kUnit};
  }

  std::map<std::string, std::string> env_;
  std::mutex lock_;
  std::vector<milliseconds> waits_;
  TempDir dir_;
  HttpServer server_;
};

// The waits a client with the default settings really asks for, seen through the sleep hook.
TEST_F(ClientTest, DefaultWaitsAreHalfSecondSteps) {
  server_.on("/gone", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  ClientSettings s = settings();
  const ClientSettings defaults;
  s.waitUnit = defaults.waitUnit;
  HttpClient client(s);
  const std::vector<milliseconds> expected{milliseconds(500), milliseconds(1000),
                                           milliseconds(1500), milliseconds(2000),
                                           milliseconds(2500)};
  EXPECT_FALSE(client.fetchBytes(server_.url("/gone")).ok());
  EXPECT_EQ(waits(), expected);
  waits_.clear();
  EXPECT_TRUE(client.fetchToFile(server_.url("/gone"), dir_ / "gone.m4s", false));
  EXPECT_EQ(waits(), expected);

  EXPECT_EQ(defaults.overallTimeout, milliseconds(180'000));
  EXPECT_EQ(defaults.responseHeaderTimeout, milliseconds(30'000));
  EXPECT_EQ(defaults.tlsHandshakeTimeout, milliseconds(15'000));
  EXPECT_EQ(defaults.connectTimeout, milliseconds(30'000));
  EXPECT_EQ(defaults.stallTimeout, milliseconds(60'000));
}

TEST_F(ClientTest, ErrorStatusIsRetriedFiveTimesWithWaits) {
  server_.on("/gone", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  server_.on("/broken", [](const httplib::Request&, httplib::Response& r) { r.status = 503; });
  HttpClient client(settings());

  const std::string url = server_.url("/gone");
  const Result<std::string> body = client.fetchBytes(url);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().text(), "HTTP 404 for " + url);
  EXPECT_EQ(server_.requestCount("/gone"), 5u);
  EXPECT_EQ(waits(), fiveWaits());

  waits_.clear();
  const fs::path target = dir_ / "a/seg.m4s";
  const Status status = client.fetchToFile(server_.url("/broken"), target, false);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "HTTP 503 for " + server_.url("/broken"));
  EXPECT_EQ(server_.requestCount("/broken"), 5u);
  EXPECT_EQ(waits(), fiveWaits());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(dir_ / "a/seg.m4s.part"));
}

TEST_F(ClientTest, FollowsRedirectsUpToTenRequests) {
  // /hop/N redirects to /hop/N-1 with the status of its turn; /hop/0 is the content.
  const int statuses[] = {301, 302, 303, 307, 308};
  for (int n = 1; n <= 12; ++n) {
    const int status = statuses[n % 5];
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
    const Result<std::string> body = client.fetchBytes(url);
    ASSERT_EQ(body.ok(), c.ok) << c.redirects;
    if (c.ok) {
      EXPECT_EQ(*body, "content");
      EXPECT_EQ(server_.requests().size(), static_cast<size_t>(c.redirects + 1));
    } else {
      EXPECT_EQ(body.error().text(), "stopped after 10 redirects");
      EXPECT_EQ(server_.requests().size(), 50u);  // five attempts of ten requests
    }
    for (const auto& r : server_.requests()) EXPECT_EQ(r.method, "GET");
  }
}

TEST_F(ClientTest, ErrorAfterRedirectNamesTheUrlAskedFor) {
  server_.on("/old",
             [](const httplib::Request&, httplib::Response& r) { redirectTo(r, 302, "/missing"); });
  HttpClient client(settings());
  const std::string url = server_.url("/old");
  const Result<std::string> body = client.fetchBytes(url);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().text(), "HTTP 404 for " + url);
}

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
  s.insecure = true;
  HttpClient client(s);

  ASSERT_TRUE(client.fetchBytes(server_.url("/from")).ok());
  ASSERT_TRUE(client.fetchBytes(secure.url("/from")).ok());
  std::vector<std::string> referers;
  for (const auto& r : server_.requests()) {
    if (r.path == "/to") referers.push_back(r.header("Referer"));
  }
  EXPECT_EQ(referers, (std::vector<std::string>{server_.url("/from"), ""}));
}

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
  EXPECT_TRUE(waits().empty());
}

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
    EXPECT_EQ(server_.requests()[0].headerCount("Accept-Encoding"), 1u);
    EXPECT_EQ(server_.requests()[0].header("Accept-Encoding"), c.sentEncoding);
    if (c.decoded) {
      EXPECT_EQ(*body, text);
    } else {
      EXPECT_TRUE(body->starts_with("\x1f\x8b")) << "expected the gzip stream as sent";
    }
    const fs::path target = dir_ / (c.decoded ? "decoded.txt" : "raw.txt");
    ASSERT_FALSE(client.fetchToFile(server_.url("/doc.txt"), target, false));
    EXPECT_EQ(readFile(target), *body);
  }

  // A custom Range asks for no encoding either, and gets the bytes as sent.
  server_.clearLog();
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
    std::multimap<std::string, std::string> out;
    if (heads_.empty()) return out;
    std::string_view rest = heads_.back();
    rest.remove_prefix(rest.find("\r\n") + 2);
    while (rest.size() > 2) {
      const std::string_view line = rest.substr(0, rest.find("\r\n"));
      const size_t colon = line.find(':');
      std::string_view value = line.substr(colon + 1);
      if (value.starts_with(' ')) value.remove_prefix(1);
      out.emplace(std::string(line.substr(0, colon)), std::string(value));
      rest.remove_prefix(line.size() + 2);
    }
    return out;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> heads_;
  RawServer server_;
};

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
    EXPECT_EQ(capture.lastHeaders(), c.expected);
  }
}

// A request that can never be made (the settings or the URL asked for forbid it) ends the
// fetch at once on both drivers: its error, no request, no wait, no further attempt. A redirect
// to such a URL is a server's answer, which may change: it is retried like a failed exchange.
TEST_F(ClientTest, RequestsThatCanNeverBeMadeFailAtOnce) {
  server_.on("/to-ftp", [](const httplib::Request&, httplib::Response& r) {
    redirectTo(r, 302, "ftp://127.0.0.1/x");
  });
  const std::string url = server_.url("/x");
  struct Case {
    std::string name;
    HeaderMap headers;
    std::string proxy;  // HTTP_PROXY
    std::string url;
    std::string error;  // exact, or a part of libcurl's own text
    bool permanent;
  } cases[] = {
      {"header name", {{"bad name", "v"}}, "", url, "invalid header name \"bad name\"", true},
      {"header value",
       {{"x-token", "s3cret\r\nInjected: yes"}},
       "",
       url,
       "invalid value for header X-Token",
       true},
      {"bad escape", {}, "", server_.url("/bad%zzescape"), "invalid url", true},
      {"line break", {}, "", "http://h/\r\nX: y", "invalid url", true},
      {"scheme", {}, "", "ftp://127.0.0.1/x", "unsupported protocol scheme \"ftp\"", true},
      {"no host", {}, "", "http:///x", "no host in url", true},
      {"host libcurl refuses", {}, "", "http://a b/x", "bad/illegal format", true},
      {"proxy",
       {},
       "gopher://proxy.test:70",
       "http://media.test/x",
       "unsupported proxy scheme \"gopher\"",
       true},
      {"redirect to ftp",
       {},
       "",
       server_.url("/to-ftp"),
       "unsupported protocol scheme \"ftp\"",
       false},
  };
  for (const Case& c : cases) {
    server_.clearLog();
    waits_.clear();
    env_["HTTP_PROXY"] = c.proxy;
    HttpClient client(settings(c.headers));
    const Result<std::string> body = client.fetchBytes(c.url);
    ASSERT_FALSE(body.ok()) << c.name;
    const fs::path target = dir_ / "never.m4s";
    const Status file = client.fetchToFile(c.url, target, false);
    ASSERT_TRUE(file) << c.name;
    for (const std::string& text : {body.error().text(), file->text()}) {
      if (c.name == "host libcurl refuses") {
        EXPECT_TRUE(contains(text, c.error)) << text;
      } else {
        EXPECT_EQ(text, c.error) << c.name;
      }
      EXPECT_FALSE(contains(text, "s3cret")) << text;
    }
    if (c.permanent) {
      EXPECT_TRUE(waits().empty()) << c.name;
      EXPECT_TRUE(server_.requests().empty()) << c.name;
    } else {
      std::vector<milliseconds> both = fiveWaits();
      both.insert(both.end(), both.begin(), both.end());
      EXPECT_EQ(waits(), both) << c.name;
      EXPECT_EQ(server_.requestCount("/to-ftp"), 10u) << c.name;
    }
    EXPECT_FALSE(fs::exists(target)) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "never.m4s.part")) << c.name;
  }
}

// The same in a batch of many slots, whose waits run on the loop's clock rather than through
// the sleep hook: a file that can never be fetched ends without waiting out its attempts.
TEST_F(ClientTest, BatchEndsFilesThatCanNeverBeFetchedAtOnce) {
  for (int i = 0; i < 3; ++i) server_.put("/ok/" + std::to_string(i), "ok");
  ClientSettings s = settings();
  s.waitUnit = std::chrono::seconds(5);  // a single wait would show in how long the batch takes
  s.batchThreads = 1;
  HttpClient client(s);
  const std::vector<std::string> urls{server_.url("/ok/0"), "ftp://127.0.0.1/x",
                                      server_.url("/ok/1"), "http://a b/x",
                                      server_.url("/ok/2"), "http:///x"};
  std::vector<Status> results(urls.size());
  FileBatch batch;
  batch.count = urls.size();
  batch.parallel = 3;
  batch.request = [&](size_t i) {
    return std::optional<FileRequest>(FileRequest{urls[i], dir_ / "f" / std::to_string(i)});
  };
  batch.done = [&](size_t i, const Status& result) { results[i] = result; };
  const auto started = std::chrono::steady_clock::now();
  client.fetchFiles(batch);
  EXPECT_LT(std::chrono::steady_clock::now() - started, s.waitUnit);
  for (size_t i = 0; i < urls.size(); ++i) {
    EXPECT_EQ(results[i].has_value(), i % 2 == 1) << urls[i];
    EXPECT_EQ(fs::exists(dir_ / "f" / std::to_string(i)), i % 2 == 0) << urls[i];
  }
  EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(ClientTest, SelfSignedCertificateNeedsInsecure) {
  HttpServer secure(testing::makeSelfSignedIdentity());
  secure.put("/m.mpd", "<MPD/>");
  for (const bool insecure : {false, true}) {
    ClientSettings s = settings();
    s.insecure = insecure;
    HttpClient client(s);
    const Result<std::string> body = client.fetchBytes(secure.url("/m.mpd"));
    EXPECT_EQ(body.ok(), insecure);
    if (insecure) {
      EXPECT_EQ(*body, "<MPD/>");
    } else {
      EXPECT_TRUE(contains(body.error().text(), "certificate")) << body.error().text();
      EXPECT_EQ(secure.requests().size(), 0u);
    }
  }
}

TEST_F(ClientTest, BrokenResponsesFailAndLeaveNoFile) {
  struct Case {
    std::string name;
    std::function<void(RawConnection&)> script;
    std::string_view error;  // part of the error text
  } cases[] = {
      {"short body",
       [](RawConnection& c) {
         if (c.readHead()) c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
       },
       "remaining"},
      {"endless headers",
       [](RawConnection& c) {
         if (!c.readHead() || !c.write("HTTP/1.1 200 OK\r\n")) return;
         const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
         while (c.write(line)) {
         }
       },
       "headers"},  // libcurl caps their total size
      {"no reply", [](RawConnection& c) { c.readHead(); }, "empty reply"},
  };
  for (const Case& c : cases) {
    RawServer broken(c.script);
    waits_.clear();
    HttpClient client(settings());
    const std::string url = broken.origin() + "/seg.m4s";
    const fs::path target = dir_ / "seg.m4s";
    const Status status = client.fetchToFile(url, target, false);
    ASSERT_TRUE(status) << c.name;
    // The failure list puts the URL in front: the error itself does not repeat it.
    EXPECT_FALSE(contains(status->text(), url)) << status->text();
    EXPECT_TRUE(contains(status->text(), c.error)) << status->text();
    EXPECT_EQ(broken.connections(), 5) << c.name;
    EXPECT_EQ(waits(), fiveWaits()) << c.name;
    EXPECT_FALSE(fs::exists(target)) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "seg.m4s.part")) << c.name;
    EXPECT_FALSE(client.fetchBytes(broken.origin() + "/m.mpd").ok()) << c.name;
  }
}

TEST_F(ClientTest, EmptyBodyIsRetriedAtOnce) {
  server_.put("/empty", "");
  HttpClient client(settings());
  const fs::path target = dir_ / "empty.m4s";
  const Status status = client.fetchToFile(server_.url("/empty"), target, false);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "empty response for " + server_.url("/empty"));
  EXPECT_EQ(server_.requestCount("/empty"), 5u);
  EXPECT_TRUE(waits().empty());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(dir_ / "empty.m4s.part"));
  // A manifest may be empty: the caller decides what that means.
  const Result<std::string> body = client.fetchBytes(server_.url("/empty"));
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, "");
}

TEST_F(ClientTest, SkipsPresentFilesUnlessForced) {
  server_.put("/seg.m4s", "fresh body");
  server_.on("/gone.m4s", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  struct Case {
    std::string path;
    std::optional<std::string> before;  // nullopt: no file
    bool force;
    std::string after;
    size_t requests;
  } cases[] = {
      {"/seg.m4s", "old", false, "old", 0},  // present: left alone, even if shorter
      {"/seg.m4s", "", false, "fresh body", 1},
      {"/seg.m4s", std::nullopt, false, "fresh body", 1},
      {"/seg.m4s", "old", true, "fresh body", 1},
      {"/gone.m4s", "old", true, "old", 5},  // the old file stays when all attempts fail
  };
  int n = 0;
  for (const Case& c : cases) {
    server_.clearLog();
    const fs::path target = dir_ / ("skip" + std::to_string(n++)) / "seg.m4s";
    if (c.before) {
      fs::create_directories(target.parent_path());
      writeFile(target, *c.before);
    }
    HttpClient client(settings());
    const Status status = client.fetchToFile(server_.url(c.path), target, c.force);
    EXPECT_EQ(status.has_value(), c.path == "/gone.m4s") << n;
    EXPECT_EQ(readFile(target), c.after) << n;
    EXPECT_EQ(server_.requests().size(), c.requests) << n;
  }
}

// Each call looks at the disk afresh, also on a client whose loop made the directory in an
// earlier call: the second call skips the file the first one put there, and a directory
// removed in between is made again.
TEST_F(ClientTest, EachCallLooksAtTheDiskAfresh) {
  server_.put("/seg.m4s", "body");
  HttpClient client(settings());
  const fs::path target = dir_ / "new/seg.m4s";
  ASSERT_FALSE(client.fetchToFile(server_.url("/seg.m4s"), target, false));
  ASSERT_FALSE(client.fetchToFile(server_.url("/seg.m4s"), target, false));
  EXPECT_EQ(server_.requestCount("/seg.m4s"), 1u);

  fs::remove_all(dir_ / "new");
  const Status again = client.fetchToFile(server_.url("/seg.m4s"), target, false);
  EXPECT_FALSE(again) << again->text();
  EXPECT_EQ(readFile(target), "body");
  EXPECT_EQ(server_.requestCount("/seg.m4s"), 2u);
}

TEST_F(ClientTest, LeftoverPartFileIsEmptiedNotAppended) {
  server_.put("/seg.m4s", "new");
  const fs::path target = dir_ / "seg.m4s";
  writeFile(dir_ / "seg.m4s.part", "stale bytes from an interrupted run");
  HttpClient client(settings());
  ASSERT_FALSE(client.fetchToFile(server_.url("/seg.m4s"), target, false));
  EXPECT_EQ(readFile(target), "new");
  EXPECT_FALSE(fs::exists(dir_ / "seg.m4s.part"));
}

TEST_F(ClientTest, ErrorStatusNeverCreatesTheTemporaryFile) {
  HttpClient client(settings());
  const fs::path temporary = dir_ / "x.part";
  const Status status = client.streamTo(server_.url("/nothing"), temporary);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "HTTP 404 for " + server_.url("/nothing"));
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(ClientTest, DirectoryAtTheTarget) {
  server_.put("/seg.m4s", "body");
  HttpClient client(settings());

  const fs::path emptyDir = dir_ / "empty/seg.m4s";
  fs::create_directories(emptyDir);
  ASSERT_FALSE(client.fetchToFile(server_.url("/seg.m4s"), emptyDir, false));
  EXPECT_EQ(readFile(emptyDir), "body");

  server_.clearLog();
  const fs::path fullDir = dir_ / "full/seg.m4s";
  fs::create_directories(fullDir);
  writeFile(fullDir / "inside", "keep me");
  const Status status = client.fetchToFile(server_.url("/seg.m4s"), fullDir, false);
  ASSERT_TRUE(status);
  EXPECT_TRUE(contains(status->text(), "rename")) << status->text();
  // No later attempt can put a file where a directory with files stands: none is made.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(waits().empty());
  EXPECT_EQ(readFile(fullDir / "inside"), "keep me");
  EXPECT_FALSE(fs::exists(dir_ / "full/seg.m4s.part"));
}

TEST_F(ClientTest, ParentOccupiedByAFileFailsWithoutARequest) {
  server_.put("/b/seg.m4s", "body");
  writeFile(dir_ / "b", "a file where a directory belongs");
  HttpClient client(settings());
  const Status status = client.fetchToFile(server_.url("/b/seg.m4s"), dir_ / "b/seg.m4s", false);
  ASSERT_TRUE(status);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(waits().empty());
  EXPECT_EQ(readFile(dir_ / "b"), "a file where a directory belongs");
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
    EXPECT_TRUE(client.fetchToFile(url, target, false)) << url;
    EXPECT_FALSE(fs::exists(target));
  }
  EXPECT_EQ(readFile(dir_ / "secret.txt"), "local secret");
}

TEST_F(ClientTest, BodyAboveTheMemoryCapFailsWithoutRetries) {
  server_.put("/big.mpd", std::string(5000, 'x'));
  ClientSettings s = settings();
  s.maxInMemoryBody = 4096;
  HttpClient client(s);
  const Result<std::string> body = client.fetchBytes(server_.url("/big.mpd"));
  ASSERT_FALSE(body.ok());
  EXPECT_TRUE(contains(body.error().text(), "larger than 4096 bytes")) << body.error().text();
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ClientTest, SilentServerHitsTheResponseHeaderTimeout) {
  RawServer silent([](RawConnection& c) {
    if (c.readHead()) c.waitUntilClosed();
  });
  ClientSettings s = settings();
  s.responseHeaderTimeout = milliseconds(200);
  HttpClient client(s);
  const std::string url = silent.origin() + "/seg.m4s";
  const Status status = client.streamTo(url, dir_ / "seg.m4s.part");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "timeout awaiting response headers");
}

TEST_F(ClientTest, StalledHandshakeHitsTheTlsTimeout) {
  RawServer mute([](RawConnection& c) { c.waitUntilClosed(); });
  ClientSettings s = settings();
  s.tlsHandshakeTimeout = milliseconds(200);
  HttpClient client(s);
  const std::string url = mute.origin("https") + "/seg.m4s";
  const Status status = client.streamTo(url, dir_ / "seg.m4s.part");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "tls handshake timeout");
}

// A manifest is held in memory: the overall bound still covers its whole body.
TEST_F(ClientTest, EndlessManifestIsCutByTheOverallTimeout) {
  server_.on("/endless.mpd", [](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("application/dash+xml", [](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(milliseconds(20));
      return sink.write("<!---->", 7);
    });
  });
  ClientSettings s = settings();
  s.overallTimeout = milliseconds(300);
  s.responseHeaderTimeout = milliseconds(100);  // the headers came in time: must not count
  HttpClient client(s);
  const std::string url = server_.url("/endless.mpd");
  const Result<std::string> body = client.fetchBytes(url);
  ASSERT_FALSE(body.ok());
  EXPECT_TRUE(contains(body.error().text(), "timed out")) << body.error().text();
  EXPECT_EQ(server_.requestCount("/endless.mpd"), 5u);
}

// A file's body paced by a real server (nginx's limit_rate) to take several times the overall
// bound keeps arriving, so it is not cut: it completes in one request, on the event loop that
// runs batches and on the blocking path alike.
TEST_F(ClientTest, SlowFileOutlastsTheOverallTimeout) {
  if (!testing::NginxHost::binary()) GTEST_SKIP() << "nginx is not installed";
  constexpr size_t kRate = 16u << 10;  // bytes per second
  // nginx lets a second's worth go at once and then paces by whole seconds: about 2 s.
  const std::string body = patterned(3 * kRate);
  for (const char* name : {"loop.mp4", "blocking.mp4"}) writeFile(dir_ / "site" / name, body);
  testing::NginxHost nginx(dir_ / "site", {.limitRate = kRate});
  ClientSettings s = settings();
  s.overallTimeout = milliseconds(500);
  HttpClient client(s);

  const auto timed = [](auto fetch) {
    const auto started = std::chrono::steady_clock::now();
    Status status = fetch();
    return std::pair(status, std::chrono::steady_clock::now() - started);
  };
  auto loop = std::async(std::launch::async, [&] {
    return timed(
        [&] { return client.fetchToFile(nginx.url("/loop.mp4"), dir_ / "loop.mp4", false); });
  });
  auto blocking = std::async(std::launch::async, [&] {
    return timed(
        [&] { return client.streamTo(nginx.url("/blocking.mp4"), dir_ / "blocking.part"); });
  });
  const auto [loopStatus, loopTook] = loop.get();
  const auto [blockingStatus, blockingTook] = blocking.get();

  EXPECT_FALSE(loopStatus) << loopStatus->text();
  EXPECT_FALSE(blockingStatus) << blockingStatus->text();
  // Otherwise the pacing did not outlast the bound and nothing was shown.
  EXPECT_GT(loopTook, 2 * s.overallTimeout);
  EXPECT_GT(blockingTook, 2 * s.overallTimeout);
  EXPECT_TRUE(readFile(dir_ / "loop.mp4") == body);
  EXPECT_FALSE(fs::exists(dir_ / "loop.mp4.part"));
  EXPECT_TRUE(readFile(dir_ / "blocking.part") == body);
  // The server's side: one request per file, its whole body sent.
  std::vector<testing::NginxRequest> log;
  for (int i = 0; i < 200 && log.size() < 2; ++i) {  // nginx logs a response as it ends
    std::this_thread::sleep_for(milliseconds(10));
    log = nginx.requests();
  }
  std::multiset<std::string> served;
  for (const auto& r : log) {
    served.insert(r.method + " " + r.uri + " " + std::to_string(r.status) + " " +
                  std::to_string(r.bodyBytes));
  }
  const std::string size = std::to_string(body.size());
  EXPECT_EQ(served, (std::multiset<std::string>{"GET /blocking.mp4 200 " + size,
                                                "GET /loop.mp4 200 " + size}));
}

// What still ends a file's request: no body by the overall bound, or a body that stops coming
// (silence, or a trickle below the floor). One that keeps up with the floor runs past the bound.
TEST_F(ClientTest, FileRequestsWithoutABodyOrWhoseBodyStallsAreCut) {
  constexpr size_t kSize = 16000;
  std::mutex lock;
  std::map<std::string, int> requests;
  RawServer server([&](RawConnection& c) {
    const std::optional<std::string> head = c.readHead();
    if (!head) return;
    const std::string path = head->substr(4, head->find(' ', 4) - 4);
    {
      std::lock_guard<std::mutex> hold(lock);
      ++requests[path];
    }
    if (path == "/late") return c.waitUntilClosed();  // not even the headers
    if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n"))
      return;
    if (path == "/silent") {
      if (c.write(std::string(2000, 's'))) c.waitUntilClosed();
      return;
    }
    const size_t piece = path == "/steady" ? 500 : 10;  // every 50 ms: 10000 or 200 bytes/s
    for (size_t sent = 0; sent < kSize && c.write(std::string(piece, 'p')); sent += piece)
      std::this_thread::sleep_for(milliseconds(50));
  });
  ClientSettings s = settings();
  s.overallTimeout = milliseconds(500);
  s.stallTimeout = milliseconds(600);
  s.stallBytes = 1000;  // a floor of about 1700 bytes/s
  s.batchThreads = 1;
  HttpClient client(s);

  struct Case {
    std::string path;
    std::string error;  // empty: completes
    int requests;
  } cases[] = {
      {"/late", "timeout: no response body after 500 ms", 5},
      {"/silent", "transfer stalled: fewer than 1000 bytes in 600 ms", 5},
      {"/trickle", "transfer stalled: fewer than 1000 bytes in 600 ms", 5},
      {"/steady", "", 1},  // 1.6 s, three times the overall bound
  };
  std::vector<std::string> urls;
  for (const Case& c : cases) urls.push_back(server.origin() + c.path);
  std::vector<Status> results(std::size(cases));
  FileBatch batch;
  batch.count = std::size(cases);
  batch.parallel = batch.count;
  batch.request = [&](size_t i) {
    return std::optional<FileRequest>(FileRequest{urls[i], dir_ / cases[i].path.substr(1)});
  };
  batch.done = [&](size_t i, const Status& result) { results[i] = result; };
  client.fetchFiles(batch);

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path target = dir_ / c.path.substr(1);
    if (c.error.empty()) {
      EXPECT_FALSE(results[i]) << c.path << ": " << results[i]->text();
      EXPECT_EQ(readFile(target).size(), kSize) << c.path;
    } else {
      ASSERT_TRUE(results[i]) << c.path;
      EXPECT_EQ(results[i]->text(), c.error);
      EXPECT_FALSE(fs::exists(target)) << c.path;
    }
    EXPECT_FALSE(fs::exists(target.string() + ".part")) << c.path;
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(requests[c.path], c.requests) << c.path;
  }
  // The blocking path watches for stalls too.
  const Status stalled = client.streamTo(urls[1], dir_ / "silent.part");
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->text(), cases[1].error);
}

TEST_F(ClientTest, CredentialsStayWithTheFirstHostAndItsSubdomains) {
  TestProxy proxy;
  env_["HTTP_PROXY"] = proxy.url();
  const std::string port = std::to_string(server_.port());
  server_.on("/start", [&](const httplib::Request&, httplib::Response& r) {
    redirectTo(r, 302, "http://cdn.media.test:" + port + "/sub");
  });
  server_.on("/sub", [&](const httplib::Request&, httplib::Response& r) {
    redirectTo(r, 302, "http://other.test:" + port + "/away");
  });
  server_.on("/away", [&](const httplib::Request&, httplib::Response& r) {
    redirectTo(r, 302, "http://media.test:" + port + "/back");
  });
  server_.put("/back", "done");
  HttpClient client(settings(
      {{"authorization", "Bearer t0ken"}, {"cookie", "session=c00kie"}, {"x-trace", "kept"}}));
  const Result<std::string> body = client.fetchBytes("http://media.test:" + port + "/start");
  ASSERT_TRUE(body.ok()) << body.error().text();
  EXPECT_EQ(*body, "done");

  struct Expect {
    std::string path;
    bool credentials;
  } expected[] = {{"/start", true}, {"/sub", true}, {"/away", false}, {"/back", false}};
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i].path, expected[i].path);
    EXPECT_EQ(requests[i].header("Authorization"), expected[i].credentials ? "Bearer t0ken" : "")
        << expected[i].path;
    EXPECT_EQ(requests[i].header("Cookie"), expected[i].credentials ? "session=c00kie" : "")
        << expected[i].path;
    EXPECT_EQ(requests[i].header("X-Trace"), "kept");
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
  ASSERT_FALSE(client.fetchToFile(server_.url("/seg.m4s", "media.test"), target, false));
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

TEST_F(ClientTest, ConcurrentDownloadsShareConnections) {
  constexpr int kThreads = 8;
  constexpr int kFilesPerThread = 40;
  for (int i = 0; i < kThreads * kFilesPerThread; ++i)
    server_.put("/s/" + std::to_string(i), "segment " + std::to_string(i));
  HttpClient client(settings());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kFilesPerThread; ++k) {
        const std::string name = std::to_string(t * kFilesPerThread + k);
        if (client.fetchToFile(server_.url("/s/" + name), dir_ / "s" / name, false)) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  for (int i = 0; i < kThreads * kFilesPerThread; ++i)
    ASSERT_EQ(readFile(dir_ / "s" / std::to_string(i)), "segment " + std::to_string(i));
  std::set<int> connections;
  for (const auto& r : server_.requests()) connections.insert(r.remotePort);
  EXPECT_LE(connections.size(), static_cast<size_t>(kThreads));
}

// A batch: many files at once on two event loops, with files to skip, a redirect, one that
// needs a third attempt, and one that never arrives. Every index ends exactly once.
TEST_F(ClientTest, BatchEndsEveryFileOnceAndReusesConnections) {
  constexpr size_t kFiles = 300;
  for (size_t i = 0; i < kFiles; ++i)
    server_.put("/b/" + std::to_string(i), "body " + std::to_string(i));
  server_.on("/b/7",
             [](const httplib::Request&, httplib::Response& r) { redirectTo(r, 302, "/b/8"); });
  std::atomic<int> flakyCalls{0};
  server_.on("/b/9", [&](const httplib::Request&, httplib::Response& r) {
    if (++flakyCalls <= 2) {
      r.status = 503;
      return;
    }
    r.set_content("body 9", "application/octet-stream");
  });
  server_.on("/b/11", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  writeFile(dir_ / "b/12", "kept");  // present: not asked for

  ClientSettings s = settings();
  s.batchThreads = 2;
  HttpClient client(s);
  std::vector<std::string> urls;
  for (size_t i = 0; i < kFiles; ++i) urls.push_back(server_.url("/b/" + std::to_string(i)));
  std::mutex lock;
  std::map<size_t, std::vector<Status>> ended;
  FileBatch batch;
  batch.count = kFiles;
  batch.parallel = 8;
  batch.request = [&](size_t i) -> std::optional<FileRequest> {
    if (i % 50 == 5) return std::nullopt;  // not wanted
    return FileRequest{urls[i], dir_ / "b" / std::to_string(i)};
  };
  batch.done = [&](size_t i, const Status& result) {
    std::lock_guard<std::mutex> hold(lock);
    ended[i].push_back(result);
  };
  client.fetchFiles(batch);

  ASSERT_EQ(ended.size(), kFiles);
  for (size_t i = 0; i < kFiles; ++i) {
    ASSERT_EQ(ended[i].size(), 1u) << i;
    const fs::path file = dir_ / "b" / std::to_string(i);
    if (i == 11) {
      ASSERT_TRUE(ended[i][0]);
      EXPECT_EQ(ended[i][0]->text(), "HTTP 404 for " + urls[i]);
      EXPECT_FALSE(fs::exists(file));
      EXPECT_FALSE(fs::exists(dir_ / "b/11.part"));
      continue;
    }
    ASSERT_FALSE(ended[i][0]) << ended[i][0]->text();
    if (i % 50 == 5) {
      EXPECT_FALSE(fs::exists(file)) << i;
    } else {
      EXPECT_EQ(readFile(file), i == 12 ? "kept" : i == 7 ? "body 8" : "body " + std::to_string(i));
    }
  }
  EXPECT_EQ(server_.requestCount("/b/11"), 5u);
  EXPECT_EQ(flakyCalls, 3);
  EXPECT_EQ(server_.requestCount("/b/12"), 0u);
  std::set<int> connections;
  for (const auto& r : server_.requests()) connections.insert(r.remotePort);
  EXPECT_LE(connections.size(), 8u);
}

// One silent server must not hold the other transfers of its loop: its file fails on the
// header timeout, checked while the loop runs the rest.
TEST_F(ClientTest, BatchTimesOutASilentServerWhileTheOthersFinish) {
  RawServer silent([](RawConnection& c) {
    if (c.readHead()) c.waitUntilClosed();
  });
  for (int i = 0; i < 20; ++i) server_.put("/q/" + std::to_string(i), "q");
  ClientSettings s = settings();
  s.responseHeaderTimeout = milliseconds(300);
  s.batchThreads = 1;
  HttpClient client(s);
  std::vector<std::string> urls{silent.origin() + "/stuck.m4s"};
  for (int i = 0; i < 20; ++i) urls.push_back(server_.url("/q/" + std::to_string(i)));
  std::mutex lock;
  std::vector<std::pair<size_t, Status>> ended;
  FileBatch batch;
  batch.count = urls.size();
  batch.parallel = 4;
  batch.request = [&](size_t i) {
    return std::optional<FileRequest>(FileRequest{urls[i], dir_ / "q" / std::to_string(i)});
  };
  batch.done = [&](size_t i, const Status& result) {
    std::lock_guard<std::mutex> hold(lock);
    ended.emplace_back(i, result);
  };
  client.fetchFiles(batch);

  ASSERT_EQ(ended.size(), urls.size());
  EXPECT_EQ(ended.back().first, 0u);  // the others did not wait for it
  ASSERT_TRUE(ended.back().second);
  EXPECT_EQ(ended.back().second->text(), "timeout awaiting response headers");
  for (size_t k = 0; k + 1 < ended.size(); ++k) EXPECT_FALSE(ended[k].second);
}

}  // namespace
}  // namespace plenvik
