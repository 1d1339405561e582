#include "transfer/transfer_loop.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/fs.h"
#include "transfer/file_sink.h"

namespace plenvik {
namespace {

// The loop runs libcurl at least this often, even when no socket stirs: the connect, handshake
// and header timeouts are checked from its progress callback, and this bounds how late they
// fire.
constexpr int kMaxPollMs = 100;

}  // namespace

FileQueue::FileQueue(const FileBatch& batch, size_t loops) : batch_(batch) {
  loops = std::max<size_t>(loops, 1);
  for (size_t i = 0; i < loops; ++i)
    ranges_.push_back(Range{batch.count * i / loops, batch.count * (i + 1) / loops});
}

std::optional<size_t> FileQueue::next(size_t loop) {
  std::lock_guard<std::mutex> hold(lock_);
  Range& own = ranges_[loop];
  if (own.front < own.back) return own.front++;
  Range* longest = nullptr;
  for (Range& other : ranges_) {
    if (other.front < other.back &&
        (!longest || other.back - other.front > longest->back - longest->front))
      longest = &other;
  }
  if (!longest) return std::nullopt;
  return --longest->back;
}

Result<bool> FileQueue::makeDirectory(const std::filesystem::path& dir) {
  if (dir.empty()) return false;  // the current directory
  std::lock_guard<std::mutex> hold(lock_);
  if (madeDirs_.contains(dir.native())) return true;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return false;
  if (Status made = makeDirs(dir)) return *made;
  madeDirs_.insert(dir.native());
  return true;
}

struct TransferLoop::Slot {
  std::unique_ptr<EasyHandle> handle;
  bool busy = false;
  bool inFlight = false;  // the handle is in the multi handle
  size_t index = 0;
  std::string_view url;
  Url request;
  std::filesystem::path target;
  std::filesystem::path temporary;
  int attempt = 0;
  Error last{""};
  std::optional<Clock::time_point> due;  // waiting until then for the next attempt
  std::optional<FileSink> sink;
  std::optional<Exchange> exchange;
};

TransferLoop::TransferLoop(const SessionState& state) : state_(state) {
  initCurlOnce();
  multi_ = curl_multi_init();
}

TransferLoop::~TransferLoop() {
  for (const auto& slot : slots_) {
    if (slot->inFlight) curl_multi_remove_handle(multi_, slot->handle->easy);
  }
  // The idle connections close here, and their close callbacks still reach live handles.
  if (multi_) curl_multi_cleanup(multi_);
}

void TransferLoop::run(FileQueue& queue, size_t loop, size_t slotCount) {
  slotCount = std::max<size_t>(slotCount, 1);
  while (slots_.size() < slotCount) {
    auto slot = std::make_unique<Slot>();
    slot->handle = state_.newHandle();
    if (slot->handle->easy) curl_easy_setopt(slot->handle->easy, CURLOPT_PRIVATE, slot.get());
    slots_.push_back(std::move(slot));
  }
  if (multi_) {
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(2 * slotCount));
  }
  queue_ = &queue;
  sleepWaits_ = slotCount == 1;
  bool drained = false;
  for (;;) {
    size_t busy = 0;
    for (size_t i = 0; i < slotCount; ++i) {
      Slot& slot = *slots_[i];
      while (!slot.busy && !drained) {
        const std::optional<size_t> index = queue.next(loop);
        if (!index) {
          drained = true;
          break;
        }
        take(slot, *index);
      }
      if (slot.busy) ++busy;
    }
    if (busy == 0) break;

    int running = 0;
    if (multi_) curl_multi_perform(multi_, &running);
    bool freed = false;
    int queued = 0;
    while (CURLMsg* message = multi_ ? curl_multi_info_read(multi_, &queued) : nullptr) {
      if (message->msg != CURLMSG_DONE) continue;
      Slot* slot = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&slot));
      const CURLcode rc = message->data.result;
      curl_multi_remove_handle(multi_, message->easy_handle);
      slot->inFlight = false;
      step(*slot, slot->exchange->finish(rc));
      freed = freed || !slot->busy;
    }
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> nextDue;
    for (size_t i = 0; i < slotCount; ++i) {
      Slot& slot = *slots_[i];
      if (!slot.due) continue;
      if (*slot.due <= now) {
        slot.due.reset();
        nextAttempt(slot);
        freed = freed || !slot.busy;
      } else {
        nextDue = std::min(nextDue.value_or(*slot.due), *slot.due);
      }
    }
    if (freed && !drained) continue;  // give the free slots work before waiting

    int timeoutMs = kMaxPollMs;
    if (nextDue) {
      const auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(*nextDue - now);
      timeoutMs = static_cast<int>(std::clamp<int64_t>(untilDue.count(), 0, kMaxPollMs));
    }
    const bool anyInFlight = std::any_of(slots_.begin(), slots_.begin() + slotCount,
                                         [](const auto& slot) { return slot->inFlight; });
    if (anyInFlight) {
      curl_multi_poll(multi_, nullptr, 0, timeoutMs, nullptr);
    } else if (nextDue) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    }
  }
  queue_ = nullptr;
}

// Gives `slot` the file at `index`, or ends that file at once when there is nothing to fetch
// or it cannot be fetched.
void TransferLoop::take(Slot& slot, size_t index) {
  const FileBatch& batch = queue_->batch();
  std::optional<FileRequest> request = batch.request(index);
  if (!request) {
    batch.done(index, std::nullopt);
    return;
  }
  const Result<bool> parentIsNew = makeParent(request->target);
  if (!parentIsNew) {
    batch.done(index, parentIsNew.error());
    return;
  }
  if (!batch.force && !*parentIsNew) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(request->target, ec);
    if (!ec && size > 0) {
      batch.done(index, std::nullopt);
      return;
    }
  }
  Result<Url> url = requestUrl(request->url);
  if (!url) {
    batch.done(index, url.error());
    return;
  }
  slot.busy = true;
  slot.index = index;
  slot.url = request->url;
  slot.request = std::move(*url);
  slot.target = std::move(request->target);
  slot.temporary = slot.target;
  slot.temporary += ".part";
  slot.attempt = 1;
  slot.last = Error("");
  startAttempt(slot);
}

// Consecutive files mostly share a directory; it is made sure of once. Returns whether it is
// new in this batch.
Result<bool> TransferLoop::makeParent(const std::filesystem::path& target) {
  const std::filesystem::path parent = target.parent_path();
  if (!lastParent_.empty() && parent.native() == lastParent_.native()) return lastParentIsNew_;
  const Result<bool> isNew = queue_->makeDirectory(parent);
  if (!isNew) return isNew;
  lastParent_ = parent;
  lastParentIsNew_ = *isNew;
  return isNew;
}

void TransferLoop::startAttempt(Slot& slot) {
  slot.sink.emplace(slot.temporary);
  slot.exchange.emplace(state_, *slot.handle, slot.url, slot.request, *slot.sink,
                        Bound::kUntilBody);
  step(slot, std::nullopt);
}

// Moves the exchange on: `ended` is its outcome when it has one; otherwise its next request
// is prepared and handed to the multi handle.
void TransferLoop::step(Slot& slot, std::optional<Outcome> ended) {
  if (!ended) ended = slot.exchange->prepare();
  if (!ended) {
    const CURLMcode added = curl_multi_add_handle(multi_, slot.handle->easy);
    if (added == CURLM_OK) {
      slot.inFlight = true;
      return;
    }
    ended = Outcome{0, Error("get " + std::string(slot.url) + ": " + curl_multi_strerror(added))};
  }
  attemptEnded(slot, *ended);
}

void TransferLoop::attemptEnded(Slot& slot, const Outcome& outcome) {
  const uint64_t bytes = slot.sink->bytes();
  slot.exchange.reset();
  slot.sink.reset();  // closes the file if the exchange could not
  Status error = outcome.error;
  if (!error && outcome.status >= 400) error = httpStatusError(outcome.status, slot.url);
  if (error) {
    removeQuietly(slot.temporary);
    slot.last = *error;
    waitBeforeNext(slot);
    return;
  }
  // An empty body or a failed rename is retried at once: nothing suggests waiting helps.
  if (bytes == 0) {
    slot.last = Error("empty response for " + std::string(slot.url));
    removeQuietly(slot.temporary);
    nextAttempt(slot);
    return;
  }
  if (Status moved = moveIntoPlace(slot.temporary, slot.target)) {
    slot.last = *moved;
    removeQuietly(slot.temporary);
    nextAttempt(slot);
    return;
  }
  end(slot, std::nullopt);
}

// With other transfers in the loop the wait is a timer that they run through; alone, the
// loop simply sleeps.
void TransferLoop::waitBeforeNext(Slot& slot) {
  const std::chrono::milliseconds wait = retryWait(slot.attempt, state_.settings().waitUnit);
  if (sleepWaits_) {
    state_.settings().sleep(wait);
    nextAttempt(slot);
    return;
  }
  slot.due = Clock::now() + wait;
}

void TransferLoop::nextAttempt(Slot& slot) {
  if (++slot.attempt > kAttempts) {
    end(slot, slot.last);
    return;
  }
  startAttempt(slot);
}

void TransferLoop::end(Slot& slot, const Status& result) {
  slot.busy = false;
  queue_->batch().done(slot.index, result);
}

}  // namespace plenvik
