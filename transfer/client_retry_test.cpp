// Retries and the failures that end a fetch: the waits between attempts, what is tried
// again, and what ends at once.
// The waits a client with the default settings really asks for, seen through the sleep hook.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/raw_server.h"
#include "transfer/client_test.h"
#include "transfer/retry.h"

namespace plenvik {
namespace {

using testing::RawConnection;
using testing::RawServer;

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
  EXPECT_FAILS(client.fetchToFile(server_.url("/gone"), dir_ / "gone.m4s", false));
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
  ASSERT_FAILS(status);
  EXPECT_EQ(status->text(), "HTTP 503 for " + server_.url("/broken"));
  EXPECT_EQ(server_.requestCount("/broken"), 5u);
  EXPECT_EQ(waits(), fiveWaits());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(dir_ / "a/seg.m4s.part"));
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
    ASSERT_FAILS(file) << c.name;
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

// A batch may end a file on the refusals it names at once (the live capture asks for a segment
// that is not there yet again on its own schedule); every other refusal keeps its attempts.
TEST_F(ClientTest, BatchEndsAFileAtOnceOnAStatusItNames) {
  server_.on("/gone", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  server_.on("/busy", [](const httplib::Request&, httplib::Response& r) { r.status = 503; });
  HttpClient client(settings());
  const std::vector<std::string> urls{server_.url("/gone"), server_.url("/busy")};
  std::vector<Status> results(urls.size());
  std::mutex lock;
  std::vector<std::pair<size_t, int>> told;
  FileBatch batch;
  batch.count = urls.size();
  batch.request = [&](size_t i) {
    return std::optional<FileRequest>(FileRequest{urls[i], dir_ / "f" / std::to_string(i)});
  };
  batch.done = [&](size_t i, const Status& result) { results[i] = result; };
  batch.endsOnStatus = [&](size_t i, int status) {
    std::lock_guard<std::mutex> hold(lock);
    told.emplace_back(i, status);
    return status == 404;
  };
  client.fetchFiles(batch);
  ASSERT_TRUE(results[0].has_value());
  EXPECT_EQ(results[0]->text(), "HTTP 404 for " + urls[0]);
  ASSERT_TRUE(results[1].has_value());
  EXPECT_EQ(server_.requestCount("/gone"), 1u);
  EXPECT_EQ(server_.requestCount("/busy"), static_cast<size_t>(ClientSettings().attempts));
  EXPECT_EQ(std::count(told.begin(), told.end(), std::make_pair(size_t{0}, 404)), 1);
  EXPECT_EQ(std::count(told.begin(), told.end(), std::make_pair(size_t{1}, 503)), ClientSettings().attempts);
  EXPECT_FALSE(fs::exists(dir_ / "f" / "0"));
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
    ASSERT_FAILS(status) << c.name;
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
  ASSERT_FAILS(status);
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

// A 429 or 503 with Retry-After waits what it asks, in seconds or until a date taken against
// the answer's own Date, up to the limit, and nothing after the last attempt; without one the
// steps stay. -tries sets the attempts.
TEST_F(ClientTest, RetryAfterIsWaitedForUpToTheLimit) {
  std::map<std::string, int> calls;
  std::mutex callsLock;
  const auto busyThenFine = [&](std::string header, int status, int busyTimes) {
    return [&, header, status, busyTimes](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard<std::mutex> hold(callsLock);
      if (++calls[q.path] <= busyTimes) {
        r.status = status;
        if (!header.empty()) r.set_header("Retry-After", header);
        r.set_header("Date", "Sun, 20 May 2018 19:56:59 GMT");
        return;
      }
      r.set_content("fine", "application/octet-stream");
    };
  };
  server_.on("/seconds", busyThenFine("7", 503, 2));
  server_.on("/date", busyThenFine("Sun, 20 May 2018 19:57:03 GMT", 429, 1));
  server_.on("/long", busyThenFine("3600", 429, 100));
  server_.on("/none", busyThenFine("", 503, 100));
  struct Case {
    std::string path;
    int attempts;
    bool fetched;
    std::vector<milliseconds> waits;
  } cases[] = {
      {"/seconds", 5, true, {milliseconds(7000), milliseconds(7000)}},
      {"/date", 5, true, {milliseconds(4000)}},
      {"/long", 3, false, {milliseconds(60'000), milliseconds(60'000)}},
      {"/none", 2, false, {1 * kUnit, 2 * kUnit}},
  };
  for (const Case& c : cases) {
    for (const bool toFile : {false, true}) {
      SCOPED_TRACE(c.path + (toFile ? " to a file" : " into memory"));
      calls.clear();
      waits_.clear();
      server_.clearLog();
      ClientSettings s = settings();
      s.attempts = c.attempts;
      s.retryAfterLimit = milliseconds(60'000);
      HttpClient client(s);
      const std::string url = server_.url(c.path);
      const bool fetched = toFile ? !client.fetchToFile(url, dir_ / "f.m4s", true).has_value()
                                  : client.fetchBytes(url).ok();
      EXPECT_EQ(fetched, c.fetched);
      EXPECT_EQ(waits(), c.waits);
      EXPECT_EQ(server_.requestCount(c.path),
                c.fetched ? c.waits.size() + 1 : static_cast<size_t>(c.attempts));
    }
  }
}

// A file waiting to try again gives its slot back: with two slots (in one loop, or in two
// loops of one), one held by a slow file and the others' files told to come back in two
// seconds, the files behind them go meanwhile.
TEST_F(ClientTest, AFileWaitingToRetryGivesItsSlotBack) {
  for (const size_t loops : {1, 2}) {
    SCOPED_TRACE(std::to_string(loops) + " loops");
    std::mutex lock;
    std::condition_variable moved;
    std::vector<std::string> order;
    std::map<std::string, int> calls;
    const auto note = [&](const std::string& what) {
      std::lock_guard<std::mutex> hold(lock);
      order.push_back(what);
      moved.notify_all();
    };
    server_.clearLog();
    for (const char* name : {"/w1", "/w2"}) {
      server_.on(name, [&, name](const httplib::Request&, httplib::Response& r) {
        bool first = false;
        {
          std::lock_guard<std::mutex> hold(lock);
          first = ++calls[name] == 1;
        }
        note(std::string(name) + (first ? " waits" : " again"));
        if (first) {
          r.status = 503;
          r.set_header("Retry-After", "2");
          return;
        }
        r.set_content("w", "application/octet-stream");
      });
    }
    server_.on("/slow", [&](const httplib::Request&, httplib::Response& r) {
      std::unique_lock<std::mutex> hold(lock);
      // Until the files behind have come, or long after the waiting files' retries.
      moved.wait_for(hold, std::chrono::seconds(10), [&] {
        return std::count(order.begin(), order.end(), "/b") == 1;
      });
      r.set_content("s", "application/octet-stream");
    });
    for (const char* name : {"/a", "/b"}) {
      server_.on(name, [&, name](const httplib::Request&, httplib::Response& r) {
        note(name);
        r.set_content("x", "application/octet-stream");
      });
    }
    ClientSettings s = settings();
    s.batchThreads = loops;
    HttpClient client(s);
    const std::vector<std::string> urls{server_.url("/w1"), server_.url("/slow"),
                                        server_.url("/w2"), server_.url("/a"), server_.url("/b")};
    std::vector<Status> results(urls.size());
    FileBatch batch;
    batch.count = urls.size();
    batch.parallel = 2;
    batch.request = [&](size_t i) {
      return std::optional<FileRequest>(FileRequest{urls[i], dir_ / ("w" + std::to_string(loops)) / std::to_string(i)});
    };
    batch.done = [&](size_t i, const Status& result) { results[i] = result; };
    client.fetchFiles(batch);
    for (const Status& result : results) EXPECT_FALSE(result) << result->text();
    // The loops take their files in an order of their own: only what comes before the waits'
    // end counts.
    ASSERT_EQ(order.size(), 6u);
    std::sort(order.begin(), order.begin() + 4);
    std::sort(order.begin() + 4, order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"/a", "/b", "/w1 waits", "/w2 waits", "/w1 again",
                                               "/w2 again"}));
  }
}

// A host that takes two requests at once and answers 429 to more: the run lowers its
// transfers toward it, says so once, raises them again as answers succeed (meeting the odd 429
// again), and every file arrives in far fewer requests than four at once would cost.
TEST_F(ClientTest, A429LowersTheTransfersTowardItsHostAndSaysSoOnce) {
  std::mutex lock;
  int inFlight = 0;
  int refusals = 0;
  server_.on("/p", [&](const httplib::Request&, httplib::Response& r) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (inFlight >= 2) {
        ++refusals;
        r.status = 429;
        return;
      }
      ++inFlight;
    }
    std::this_thread::sleep_for(milliseconds(10));
    r.set_content("p", "application/octet-stream");
    std::lock_guard<std::mutex> hold(lock);
    --inFlight;
  });
  ClientSettings s = settings();
  s.batchThreads = 1;
  std::vector<std::string> notices;
  std::mutex noticeLock;
  s.notice = [&](std::string_view line) {
    std::lock_guard<std::mutex> hold(noticeLock);
    notices.emplace_back(line);
  };
  HttpClient client(s);
  constexpr size_t kFiles = 60;
  std::atomic<int> failed{0};
  FileBatch batch;
  batch.count = kFiles;
  batch.parallel = 4;  // the test server takes no more new connections at once
  const std::string url = server_.url("/p");
  batch.request = [&](size_t i) {
    return std::optional<FileRequest>(FileRequest{url, dir_ / "p" / std::to_string(i)});
  };
  batch.done = [&](size_t, const Status& result) { failed += result.has_value(); };
  client.fetchFiles(batch);
  EXPECT_EQ(failed, 0);
  EXPECT_GE(refusals, 1);
  EXPECT_LE(server_.requestCount("/p"), kFiles * 3 / 2) << refusals << " refusals";
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "plenvik: 127.0.0.1:" + std::to_string(server_.port()) +
                            " answers 429 (too many requests): at most 2 transfers to it at "
                            "once from now on, more again as its answers succeed\n");
}

}  // namespace
}  // namespace plenvik
