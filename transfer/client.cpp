#include "transfer/client.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "transfer/curl_session.h"
#include "transfer/file_sink.h"
#include "transfer/transfer_loop.h"

namespace plenvik {
namespace {

// Collects a manifest in memory, up to a cap, so a hostile server cannot exhaust memory.
class MemorySink : public BodySink {
 public:
  MemorySink(std::string& body, size_t cap, std::string_view url)
      : body_(body), cap_(cap), url_(url) {}

  Status open(std::span<char>) override {
    body_.clear();
    return std::nullopt;
  }
  Status write(std::string_view bytes) override {
    if (bytes.size() > cap_ - body_.size()) {
      tooLarge_ = true;
      return Error("get " + std::string(url_) + ": response body larger than " +
                   std::to_string(cap_) + " bytes");
    }
    body_.append(bytes);
    return std::nullopt;
  }
  Status close() override { return std::nullopt; }
  bool tooLarge() const { return tooLarge_; }

 private:
  std::string& body_;
  size_t cap_;
  std::string_view url_;
  bool tooLarge_ = false;
};

}  // namespace

std::chrono::milliseconds retryWait(int attempt, std::chrono::milliseconds unit) {
  return attempt * unit;
}

HttpClient::HttpClient(ClientSettings settings) : settings_(std::move(settings)) {
  if (!settings_.getenv) {
    settings_.getenv = [](std::string_view name) -> std::optional<std::string> {
      const char* value = std::getenv(std::string(name).c_str());
      if (!value) return std::nullopt;
      return std::string(value);
    };
  }
  if (!settings_.sleep) {
    settings_.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  }
  state_ = std::make_unique<SessionState>(settings_);
  session_ = std::make_unique<CurlSession>(*state_);
}

HttpClient::~HttpClient() = default;

void HttpClient::wait(int attempt) const {
  settings_.sleep(retryWait(attempt, settings_.waitUnit));
}

Result<std::string> HttpClient::fetchBytes(std::string_view url) {
  const Result<Url> request = requestUrl(url);
  if (!request) return request.error();
  Error last("");
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    std::string body;
    MemorySink sink(body, settings_.maxInMemoryBody, url);
    const Outcome outcome = session_->get(url, *request, sink, Bound::kWholeExchange);
    if (!outcome.error && outcome.status < 400) return body;
    if (outcome.error) {
      last = *outcome.error;
      // The same body would be too large again; fetching it four more times helps nobody.
      if (sink.tooLarge()) return last;
    } else {
      last = httpStatusError(outcome.status, url);
    }
    wait(attempt);
  }
  return last;
}

Status HttpClient::streamTo(std::string_view url, const std::filesystem::path& temporary) {
  const Result<Url> request = requestUrl(url);
  if (!request) return request.error();
  FileSink sink(temporary);
  const Outcome outcome = session_->get(url, *request, sink, Bound::kUntilBody);
  if (outcome.error) return outcome.error;
  if (outcome.status >= 400) return httpStatusError(outcome.status, url);
  return std::nullopt;
}

Status HttpClient::fetchToFile(std::string_view url, const std::filesystem::path& target,
                               bool force) {
  Status result;
  FileBatch one;
  one.count = 1;
  one.parallel = 1;
  one.force = force;
  one.request = [&](size_t) { return std::optional<FileRequest>(FileRequest{url, target}); };
  one.done = [&](size_t, const Status& ended) { result = ended; };
  fetchFiles(one);
  return result;
}

std::unique_ptr<TransferLoop> HttpClient::acquireLoop() {
  {
    std::lock_guard<std::mutex> hold(loopsLock_);
    if (!idleLoops_.empty()) {
      std::unique_ptr<TransferLoop> loop = std::move(idleLoops_.back());
      idleLoops_.pop_back();
      return loop;
    }
  }
  return std::make_unique<TransferLoop>(*state_);
}

void HttpClient::releaseLoop(std::unique_ptr<TransferLoop> loop) {
  std::lock_guard<std::mutex> hold(loopsLock_);
  idleLoops_.push_back(std::move(loop));
}

// The transfers are spread over a few threads, each an event loop: one thread per processor
// uses every core for receiving and writing, and more threads would only contend for them.
void HttpClient::fetchFiles(const FileBatch& batch) {
  if (batch.count == 0) return;
  const size_t parallel = std::clamp<size_t>(batch.parallel, 1, batch.count);
  const size_t processors = std::max<size_t>(std::thread::hardware_concurrency(), 1);
  const size_t threads =
      std::min(parallel, settings_.batchThreads > 0 ? settings_.batchThreads : processors);

  FileQueue queue(batch, threads);
  std::vector<std::unique_ptr<TransferLoop>> loops;
  for (size_t i = 0; i < threads; ++i) loops.push_back(acquireLoop());
  const auto slotsOf = [&](size_t i) { return parallel / threads + (i < parallel % threads); };
  {
    std::vector<std::jthread> helpers;
    for (size_t i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back([&, i] { loops[i]->run(queue, i, slotsOf(i)); });
      } catch (const std::system_error&) {
        break;  // the system gives no more threads: the ones we have share the files
      }
    }
    loops[0]->run(queue, 0, slotsOf(0));
  }  // joins the helpers
  for (auto& loop : loops) releaseLoop(std::move(loop));
}

}  // namespace plenvik
