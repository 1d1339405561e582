#include "transfer/client.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/processors.h"
#include "platform/utf8_path.h"
#include "transfer/file_sink.h"
#include "transfer/handle_pool.h"
#include "transfer/retry.h"
#include "transfer/transfer_loop.h"

namespace plenvik {
namespace {

// Collects a manifest in memory, up to a cap, so a hostile server cannot exhaust memory.
class MemorySink : public BodySink {
 public:
  MemorySink(std::string& body, size_t cap) : body_(body), cap_(cap) {}

  Status open(std::span<char>) override {
    body_.clear();
    return std::nullopt;
  }
  // Room for the whole body at once: growing by doubling copies it again and again, and leaves
  // the blocks it outgrew to the allocator, which does not always give them back.
  void expectBytes(uint64_t bytes) override {
    if (bytes <= cap_) body_.reserve(static_cast<size_t>(bytes));
  }
  Status write(std::string_view bytes) override {
    if (bytes.size() > cap_ - body_.size()) {
      tooLarge_ = true;
      return Error("response body larger than " + std::to_string(cap_) + " bytes");
    }
    body_.append(bytes);
    return std::nullopt;
  }
  Status close() override { return std::nullopt; }
  // The same body would be too large again.
  bool failedForGood() const override { return tooLarge_; }

 private:
  std::string& body_;
  size_t cap_;
  bool tooLarge_ = false;
};

}  // namespace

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
  pool_ = std::make_unique<HandlePool>(*state_);
}

HttpClient::~HttpClient() = default;

Result<std::string> HttpClient::fetchBytes(std::string_view url, std::string* date,
                                           std::string* base) {
  const Result<Url> request = requestUrl(url);
  if (!request) return request.error();
  Attempts attempts(settings_);
  for (;;) {
    std::string body;
    MemorySink sink(body, settings_.maxInMemoryBody);
    const Outcome outcome = pool_->get(*request, sink, Bound::kWholeExchange);
    const Status failure = failureOf(outcome, url);
    if (!failure) {
      if (date) *date = outcome.date;
      if (base) *base = outcome.redirectedTo.empty() ? std::string(url) : outcome.redirectedTo;
      return body;
    }
    const std::chrono::milliseconds wait =
        attempts.failed(*failure, outcome.failure, outcome.retryAfter);
    if (waitUnlessCancelled(settings_, wait)) return interruptedError();
    if (!attempts.another()) return attempts.last();
  }
}

Status HttpClient::streamTo(std::string_view url, const std::filesystem::path& temporary) {
  const Result<Url> request = requestUrl(url);
  if (!request) return request.error();
  FileSink sink(filesOf(settings_), temporary);
  const Outcome outcome = pool_->get(*request, sink, Bound::kUntilBody);
  // A body cut off by a cancel is a partial one, which no later attempt continues.
  if (outcome.error && isCancelled(settings_)) filesOf(settings_).remove(temporary);
  return failureOf(outcome, url);
}

Status HttpClient::fetchToFile(std::string_view url, const std::filesystem::path& target,
                               bool force) {
  Status result;
  FileBatch one;
  one.count = 1;
  one.parallel = 1;
  one.force = force;
  one.request = [&](size_t) { return std::optional<FileRequest>(FileRequest{url, utf8FromPath(target)}); };
  one.done = [&](size_t, const Status& ended) { result = ended; };
  fetchFiles(one);
  return result;
}

std::unique_ptr<TransferLoop> HttpClient::acquireLoop() {
  if (std::unique_ptr<TransferLoop> idle = idleLoops_.take()) return idle;
  return std::make_unique<TransferLoop>(*state_);
}

void HttpClient::releaseLoop(std::unique_ptr<TransferLoop> loop) { idleLoops_.give(std::move(loop)); }

// The transfers are spread over a few threads, each an event loop: one thread per processor
// the process may use keeps every such core receiving and writing, and more threads would only
// contend for them (and for the locks of the directories they write into).
void HttpClient::fetchFiles(const FileBatch& batch) {
  if (batch.count == 0) return;
  const size_t parallel = std::clamp<size_t>(batch.parallel, 1, batch.count);
  const size_t processors = usableProcessors();
  const size_t threads =
      std::min(parallel, settings_.batchThreads > 0 ? settings_.batchThreads : processors);

  FileQueue queue(batch, threads, filesOf(settings_));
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
