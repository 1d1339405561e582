// Many files at once: shared connections and a batch where every file ends exactly once.
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "transfer/client_test.h"

namespace plenvik {
namespace {

using testing::readFile;
using testing::writeFile;

// Eight threads share one client and fetch 320 small files, 40 each. Besides correct contents,
// this checks that connections are reused between calls.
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
        // Each thread takes its own range, so no two write the same file: thread 2 with k = 5
        // fetches number 85.
        const std::string name = std::to_string(t * kFilesPerThread + k);
        if (testing::failed(
                client.fetchToFile(server_.url("/s/" + name), dir_ / "s" / name, false)))
          ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  for (int i = 0; i < kThreads * kFilesPerThread; ++i)
    ASSERT_EQ(readFile(dir_ / "s" / std::to_string(i)), "segment " + std::to_string(i));
  std::set<int> connections;
  for (const auto& r : server_.requests()) connections.insert(r.remotePort);
  // The client's port identifies a connection. A thread has one fetch open at a time, so eight
  // connections are enough for all 320 requests.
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
    // Calls one and two get a 503 and the third the body, which is why flakyCalls must end at 3.
    if (++flakyCalls <= 2) {
      r.status = 503;
      return;
    }
    r.set_content("body 9", "application/octet-stream");
  });
  server_.on("/b/11", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  writeFile(dir_ / "b/12", "kept");  // present: not asked for

  ClientSettings s = settings();
  // Fixes the number of loops whatever the machine's processor count. With parallel at 8, each
  // loop gets four slots.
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
    // Matches 5, 55, 105 and so on up to 255. These six are never fetched, yet each must still be
    // reported through done, without an error.
    if (i % 50 == 5) return std::nullopt;  // not wanted
    return FileRequest{urls[i], dir_ / "b" / std::to_string(i)};
  };
  batch.done = [&](size_t i, const Status& result) {
    // The loops run on separate threads, so calls to done may overlap.
    std::lock_guard<std::mutex> hold(lock);
    // Results are appended, not assigned, so an index that ended twice would show up as a list of
    // two.
    ended[i].push_back(result);
  };
  client.fetchFiles(batch);

  // fetchFiles has joined its helper threads by now, so the map is read without the lock. 300 keys
  // mean that no index was left out.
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
      // File 12 keeps the text written before the batch, and file 7 holds the body of /b/8, where
      // its redirect led.
      EXPECT_EQ(readFile(file), i == 12 ? "kept" : i == 7 ? "body 8" : "body " + std::to_string(i));
    }
  }
  // The 404 is retried like other failures, and the file is given up after five requests.
  EXPECT_EQ(server_.requestCount("/b/11"), 5u);
  EXPECT_EQ(flakyCalls, 3);
  EXPECT_EQ(server_.requestCount("/b/12"), 0u);
  std::set<int> connections;
  for (const auto& r : server_.requests()) connections.insert(r.remotePort);
  // The bound is the batch's parallel value: two loops of four slots need no more than eight
  // connections if they reuse them.
  EXPECT_LE(connections.size(), 8u);
}

}  // namespace
}  // namespace plenvik
