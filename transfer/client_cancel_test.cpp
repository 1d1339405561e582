// The cancel hook: once it says so, every fetch ends promptly with "interrupted" and no retry, a
// body in progress is cut off with its temporary file removed, and no further file starts.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transfer/client_test.h"

namespace plenvik {
namespace {

using std::chrono::steady_clock;
using testing::readFile;

// How soon after the cancel a fetch must have ended: about 200 ms is the promise; the margin is
// for a loaded machine and the sanitizers.
constexpr milliseconds kPrompt{1000};

class CancelTest : public ClientTest {
 protected:
  // The stuck handlers hold server threads until now; the server stops after this.
  ~CancelTest() override { stuck_->release = true; }

  // A body whose first kHead bytes come at once and whose rest never does: the server then says
  // nothing until the test ends (or the client hangs up), so only the client's own clock can
  // notice a cancel.
  static constexpr size_t kHead = 4096;
  void serveStuckBody(const std::string& path) {
    server_.on(path, [stuck = stuck_](const httplib::Request&, httplib::Response& r) {
      ++stuck->started;
      r.set_chunked_content_provider(
          "application/octet-stream", [stuck](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
              const std::string head = patterned(kHead);
              return sink.write(head.data(), head.size());
            }
            while (!stuck->release && sink.is_writable())
              std::this_thread::sleep_for(milliseconds(10));
            return false;
          });
    });
  }

  // Settings whose cancel hook is cancelled_, and whose waits really pass.
  ClientSettings cancellable() {
    ClientSettings s = settings();
    s.cancelled = [this] { return cancelled_.load(); };
    s.sleep = [](milliseconds wait) { std::this_thread::sleep_for(wait); };
    return s;
  }

  // Cancels once `ready` holds, and notes when.
  std::thread cancelWhen(std::function<bool()> ready) {
    return std::thread([this, ready = std::move(ready)] {
      const auto giveUp = steady_clock::now() + std::chrono::seconds(20);
      while (!ready() && steady_clock::now() < giveUp) std::this_thread::sleep_for(milliseconds(5));
      std::this_thread::sleep_for(milliseconds(50));  // the bodies are under way by now
      cancelledAt_ = steady_clock::now();
      cancelled_ = true;
    });
  }

  // Every file below the scratch directory whose name ends in ".part".
  std::vector<std::string> partFiles() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (entry.path().extension() == ".part") found.push_back(entry.path().string());
    }
    return found;
  }

  // What the server's handlers share with the test; they may outlive the fixture's own members.
  struct Stuck {
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
  };
  std::shared_ptr<Stuck> stuck_ = std::make_shared<Stuck>();
  std::atomic<bool> cancelled_{false};
  std::atomic<steady_clock::time_point> cancelledAt_{};
};

TEST_F(CancelTest, ABatchEndsPromptlyAndLeavesOnlyWholeFiles) {
  constexpr size_t kFast = 4;
  constexpr size_t kFiles = 12;
  for (size_t i = 0; i < kFast; ++i) server_.put("/f/" + std::to_string(i), patterned(1000 + i));
  for (size_t i = kFast; i < kFiles; ++i) serveStuckBody("/f/" + std::to_string(i));

  ClientSettings s = cancellable();
  s.batchThreads = 2;
  HttpClient client(s);
  std::mutex lock;
  std::map<size_t, std::vector<std::string>> ended;  // index: every result it ended with
  std::vector<std::string> urls;
  for (size_t i = 0; i < kFiles; ++i) urls.push_back(server_.url("/f/" + std::to_string(i)));
  FileBatch batch;
  batch.count = kFiles;
  batch.parallel = 4;
  batch.request = [&](size_t i) {
    return std::optional<FileRequest>(FileRequest{urls[i], (dir_ / "out" / std::to_string(i)).string()});
  };
  batch.done = [&](size_t i, const Status& result) {
    std::lock_guard<std::mutex> hold(lock);
    ended[i].push_back(result ? result->text() : "ok");
  };
  // Two loops of two slots: the first runs the fast files and then two stuck ones, the second
  // starts on stuck ones at once; four stuck bodies under way leave every slot held.
  std::thread canceller = cancelWhen([&] { return stuck_->started.load() >= 4; });
  client.fetchFiles(batch);
  const auto returned = steady_clock::now();
  canceller.join();
  ASSERT_TRUE(cancelled_.load());
  EXPECT_LT(returned - cancelledAt_.load(), kPrompt);

  ASSERT_EQ(ended.size(), kFiles);
  for (size_t i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(ended[i].size(), 1u) << "an index ended more than once";
    const fs::path target = dir_ / "out" / std::to_string(i);
    if (i < kFast) {
      EXPECT_EQ(ended[i][0], "ok");
      EXPECT_EQ(readFile(target), patterned(1000 + i));
    } else {
      EXPECT_EQ(ended[i][0], "interrupted");
      EXPECT_FALSE(fs::exists(target));
    }
  }
  EXPECT_EQ(partFiles(), std::vector<std::string>{});
  // Only the four stuck bodies under way were ever asked for: no file started after the cancel,
  // and none was tried again.
  EXPECT_EQ(stuck_->started.load(), 4);
}

TEST_F(CancelTest, AManifestBodyEndsPromptlyWithoutARetry) {
  serveStuckBody("/live.mpd");
  HttpClient client(cancellable());
  std::thread canceller = cancelWhen([&] { return stuck_->started.load() >= 1; });
  const Result<std::string> body = client.fetchBytes(server_.url("/live.mpd"));
  const auto returned = steady_clock::now();
  canceller.join();
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().text(), "interrupted");
  EXPECT_LT(returned - cancelledAt_.load(), kPrompt);
  EXPECT_EQ(server_.requestCount("/live.mpd"), 1u);
}

TEST_F(CancelTest, AWaitBetweenAttemptsIsCutShort) {
  server_.on("/busy.mpd", [](const httplib::Request&, httplib::Response& r) { r.status = 503; });
  ClientSettings s = cancellable();
  s.waitUnit = milliseconds(30'000);
  HttpClient client(s);
  std::thread canceller = cancelWhen([&] { return server_.requestCount("/busy.mpd") >= 1; });
  const Result<std::string> body = client.fetchBytes(server_.url("/busy.mpd"));
  const auto returned = steady_clock::now();
  canceller.join();
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().text(), "interrupted");
  EXPECT_LT(returned - cancelledAt_.load(), kPrompt);
  EXPECT_EQ(server_.requestCount("/busy.mpd"), 1u);
}

// One file on its own: the batch of one sleeps its waits rather than running them on the clock.
TEST_F(CancelTest, OneFileEndsPromptlyInItsBodyAndInItsWait) {
  serveStuckBody("/one.m4s");
  server_.on("/busy.m4s", [](const httplib::Request&, httplib::Response& r) { r.status = 503; });
  ClientSettings s = cancellable();
  s.waitUnit = milliseconds(30'000);
  HttpClient client(s);

  std::thread canceller = cancelWhen([&] { return stuck_->started.load() >= 1; });
  Status status = client.fetchToFile(server_.url("/one.m4s"), dir_ / "one.m4s", false);
  EXPECT_LT(steady_clock::now() - cancelledAt_.load(), kPrompt);
  canceller.join();
  ASSERT_FAILS(status);
  EXPECT_EQ(status->text(), "interrupted");
  EXPECT_FALSE(fs::exists(dir_ / "one.m4s"));

  cancelled_ = false;
  canceller = cancelWhen([&] { return server_.requestCount("/busy.m4s") >= 1; });
  status = client.fetchToFile(server_.url("/busy.m4s"), dir_ / "busy.m4s", false);
  EXPECT_LT(steady_clock::now() - cancelledAt_.load(), kPrompt);
  canceller.join();
  ASSERT_FAILS(status);
  EXPECT_EQ(status->text(), "interrupted");
  EXPECT_EQ(server_.requestCount("/busy.m4s"), 1u);
  EXPECT_EQ(partFiles(), std::vector<std::string>{});
}

TEST_F(CancelTest, StreamToRemovesTheCutOffBody) {
  serveStuckBody("/seg.m4s");
  HttpClient client(cancellable());
  std::thread canceller = cancelWhen([&] { return stuck_->started.load() >= 1; });
  const Status status = client.streamTo(server_.url("/seg.m4s"), dir_ / "seg.m4s.part");
  EXPECT_LT(steady_clock::now() - cancelledAt_.load(), kPrompt);
  canceller.join();
  ASSERT_FAILS(status);
  EXPECT_EQ(status->text(), "interrupted");
  EXPECT_FALSE(fs::exists(dir_ / "seg.m4s.part"));
}

TEST_F(CancelTest, NothingStartsOnceCancelled) {
  server_.put("/a.mpd", "<MPD/>");
  server_.put("/a.m4s", "a");
  cancelled_ = true;
  HttpClient client(cancellable());
  const Result<std::string> body = client.fetchBytes(server_.url("/a.mpd"));
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().text(), "interrupted");
  const Status one = client.fetchToFile(server_.url("/a.m4s"), dir_ / "a.m4s", false);
  ASSERT_FAILS(one);
  EXPECT_EQ(one->text(), "interrupted");

  std::vector<std::string> results(50);
  const std::string url = server_.url("/a.m4s");
  FileBatch batch;
  batch.count = results.size();
  batch.request = [&](size_t i) {
    return std::optional<FileRequest>(FileRequest{url, (dir_ / std::to_string(i)).string()});
  };
  batch.done = [&](size_t i, const Status& result) { results[i] = result ? result->text() : "ok"; };
  client.fetchFiles(batch);
  for (const std::string& result : results) EXPECT_EQ(result, "interrupted");
  EXPECT_EQ(server_.requests().size(), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "a.m4s"));
}

}  // namespace
}  // namespace plenvik
