// What ends a request that takes too long, and what is let run: each bound of the settings
// against a server that is silent, stalls or trickles.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/nginx_host.h"
#include "tests/support/raw_server.h"
#include "tests/support/skip.h"
#include "transfer/client_test.h"

namespace plenvik {
namespace {

using testing::RawConnection;
using testing::RawServer;
using testing::readFile;
using testing::writeFile;

TEST_F(ClientTest, SilentServerHitsTheResponseHeaderTimeout) {
  RawServer silent([](RawConnection& c) {
    if (c.readHead()) c.waitUntilClosed();
  });
  ClientSettings s = settings();
  s.responseHeaderTimeout = milliseconds(200);
  HttpClient client(s);
  const std::string url = silent.origin() + "/seg.m4s";
  const Status status = client.streamTo(url, dir_ / "seg.m4s.part");
  ASSERT_FAILS(status);
  EXPECT_EQ(status->text(), "timeout awaiting response headers");
}

TEST_F(ClientTest, StalledHandshakeHitsTheTlsTimeout) {
  RawServer mute([](RawConnection& c) { c.waitUntilClosed(); });
  ClientSettings s = settings();
  s.tlsHandshakeTimeout = milliseconds(200);
  HttpClient client(s);
  const std::string url = mute.origin("https") + "/seg.m4s";
  const Status status = client.streamTo(url, dir_ / "seg.m4s.part");
  ASSERT_FAILS(status);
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
  if (!testing::NginxHost::binary()) PLENVIK_SKIP("nginx not found on PATH (scripts/install-deps installs it)");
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

  EXPECT_OK(loopStatus);
  EXPECT_OK(blockingStatus);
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
      EXPECT_OK(results[i]) << c.path;
      EXPECT_EQ(readFile(target).size(), kSize) << c.path;
    } else {
      ASSERT_FAILS(results[i]) << c.path;
      EXPECT_EQ(results[i]->text(), c.error);
      EXPECT_FALSE(fs::exists(target)) << c.path;
    }
    EXPECT_FALSE(fs::exists(target.string() + ".part")) << c.path;
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(requests[c.path], c.requests) << c.path;
  }
  // The blocking path watches for stalls too.
  const Status stalled = client.streamTo(urls[1], dir_ / "silent.part");
  ASSERT_FAILS(stalled);
  EXPECT_EQ(stalled->text(), cases[1].error);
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
  ASSERT_FAILS(ended.back().second);
  EXPECT_EQ(ended.back().second->text(), "timeout awaiting response headers");
  for (size_t k = 0; k + 1 < ended.size(); ++k) EXPECT_OK(ended[k].second);
}

}  // namespace
}  // namespace plenvik
