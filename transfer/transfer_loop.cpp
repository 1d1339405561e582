#include "transfer/transfer_loop.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/text.h"
#include "platform/utf8_path.h"
#include "transfer/retry.h"

namespace plenvik {
namespace {

// The loop runs libcurl at least this often, even when no socket stirs: the connect, handshake
// and header timeouts are checked from its progress callback, and this bounds how late they
// fire.
constexpr int kMaxPollMs = 100;

}  // namespace

FileQueue::FileQueue(const FileBatch& batch, size_t loops)
    : batch_(batch), loops_(std::max<size_t>(loops, 1)), ranges_(std::make_unique<Range[]>(loops_)) {
  for (size_t i = 0; i < loops_; ++i) {
    ranges_[i].front = batch.count * i / loops_;
    ranges_[i].back = batch.count * (i + 1) / loops_;
  }
}

std::optional<size_t> FileQueue::next(size_t loop) {
  {
    Range& own = ranges_[loop];
    std::lock_guard<std::mutex> hold(own.lock);
    if (own.front < own.back) return own.front++;
  }
  // Another loop may take from the one chosen in between: then choose again.
  for (;;) {
    Range* longest = nullptr;
    size_t most = 0;
    for (size_t i = 0; i < loops_; ++i) {
      std::lock_guard<std::mutex> hold(ranges_[i].lock);
      const size_t left = ranges_[i].back - ranges_[i].front;
      if (left > most) {
        most = left;
        longest = &ranges_[i];
      }
    }
    if (!longest) return std::nullopt;
    std::lock_guard<std::mutex> hold(longest->lock);
    if (longest->front < longest->back) return --longest->back;
  }
}

struct TransferLoop::Slot {
  std::unique_ptr<EasyHandle> handle;
  bool busy = false;
  bool inFlight = false;  // the handle is in the multi handle
  size_t index = 0;
  std::string_view url;
  Url request;
  PartFile file;
  std::optional<Attempts> attempts;
  std::optional<Clock::time_point> due;  // a failed attempt's wait runs until then
  bool retrying = false;                  // counted in the batch's progress as waiting
  std::optional<Exchange> exchange;
};

// One call of `run`: where its files come from and what it has learnt of them.
struct TransferLoop::Run {
  FileQueue& queue;
  size_t loop;   // which of the batch's loops this is
  size_t slots;  // the first `slots` of slots_ take part
  FileTargets targets;
  bool sleepWaits = false;  // one slot: a wait has nothing to overlap with
  bool drained = false;     // the queue has no file left to hand out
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

// Each turn fills the free slots, lets libcurl move the bytes, moves on the exchanges it has
// finished and the waits that are over, and then waits for the next thing to happen.
void TransferLoop::run(FileQueue& queue, size_t loop, size_t slotCount) {
  slotCount = std::max<size_t>(slotCount, 1);
  addSlots(slotCount);
  Run current{queue, loop, slotCount, FileTargets(queue.directories(), queue.batch().force)};
  current.sleepWaits = slotCount == 1;
  run_ = &current;
  while (fillSlots() > 0) {
    int running = 0;
    if (multi_) curl_multi_perform(multi_, &running);
    if (isCancelled(state_.settings())) abandonInFlight();
    const bool reaped = reapFinished();
    const bool fired = fireDueTimers();
    if ((reaped || fired) && !current.drained) continue;  // give the free slots work first
    waitForActivity();
  }
  run_ = nullptr;
}

void TransferLoop::addSlots(size_t count) {
  while (slots_.size() < count) {
    auto slot = std::make_unique<Slot>();
    slot->handle = newHandle(state_);
    if (slot->handle->easy) curl_easy_setopt(slot->handle->easy, CURLOPT_PRIVATE, slot.get());
    slots_.push_back(std::move(slot));
  }
  if (multi_) curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(2 * count));
}

// Gives every free slot a file while the queue has any; returns how many slots are busy.
size_t TransferLoop::fillSlots() {
  size_t busy = 0;
  for (size_t i = 0; i < run_->slots; ++i) {
    Slot& slot = *slots_[i];
    while (!slot.busy && !run_->drained) {
      const std::optional<size_t> index = run_->queue.next(run_->loop);
      if (!index) {
        run_->drained = true;
        break;
      }
      take(slot, *index);
    }
    if (slot.busy) ++busy;
  }
  return busy;
}

// Moves on the exchanges whose request libcurl has finished; returns whether a slot came free.
bool TransferLoop::reapFinished() {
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
  return freed;
}

// After a cancel: ends every exchange in flight here, the silent ones too, rather than waiting
// for the progress callback to see the cancel (libcurl need not call it for a transfer that it
// has nothing to do for). Each attempt then ends as interrupted, its temporary file removed.
void TransferLoop::abandonInFlight() {
  for (size_t i = 0; i < run_->slots; ++i) {
    Slot& slot = *slots_[i];
    if (!slot.inFlight) continue;
    curl_multi_remove_handle(multi_, slot.handle->easy);
    slot.inFlight = false;
    if (slot.handle->hop) slot.handle->hop->interrupted = true;
    step(slot, slot.exchange->finish(CURLE_ABORTED_BY_CALLBACK));
  }
}

// Ends the waits that are over; returns whether a slot came free.
bool TransferLoop::fireDueTimers() {
  const Clock::time_point now = Clock::now();
  const bool cancelled = isCancelled(state_.settings());  // every wait is over then
  bool freed = false;
  for (size_t i = 0; i < run_->slots; ++i) {
    Slot& slot = *slots_[i];
    if (!slot.due || (*slot.due > now && !cancelled)) continue;
    slot.due.reset();
    afterWait(slot);
    freed = freed || !slot.busy;
  }
  return freed;
}

// Until a socket stirs, the next wait is over, or kMaxPollMs has passed.
void TransferLoop::waitForActivity() {
  std::optional<Clock::time_point> nextDue;
  bool anyInFlight = false;
  for (size_t i = 0; i < run_->slots; ++i) {
    const Slot& slot = *slots_[i];
    if (slot.due) nextDue = std::min(nextDue.value_or(*slot.due), *slot.due);
    anyInFlight = anyInFlight || slot.inFlight;
  }
  int timeoutMs = kMaxPollMs;
  if (nextDue) {
    const auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(*nextDue - Clock::now());
    timeoutMs = static_cast<int>(std::clamp<int64_t>(untilDue.count(), 0, kMaxPollMs));
  }
  if (anyInFlight) {
    curl_multi_poll(multi_, nullptr, 0, timeoutMs, nullptr);
  } else if (nextDue) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  }
}

// Gives `slot` the file at `index`, or ends that file at once when there is nothing to fetch
// or it cannot be fetched.
void TransferLoop::take(Slot& slot, size_t index) {
  const FileBatch& batch = run_->queue.batch();
  if (isCancelled(state_.settings())) {  // no new file starts
    batch.done(index, interruptedError());
    return;
  }
  std::optional<FileRequest> request = batch.request(index);
  if (!request) {
    batch.done(index, std::nullopt);
    return;
  }
  std::filesystem::path target = pathFromUtf8(request->target);
  const Result<bool> wanted = run_->targets.wanted(target);
  if (!wanted || !*wanted) {
    if (wanted && batch.progress) batch.progress->present.fetch_add(1, std::memory_order_relaxed);
    batch.done(index, wanted ? Status() : Status(wanted.error()));
    return;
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
  slot.file.aim(std::move(target));
  slot.file.tallyInto(batch.progress ? &batch.progress->bytes : nullptr);
  slot.attempts.emplace(state_.settings().waitUnit);
  startAttempt(slot);
}

void TransferLoop::startAttempt(Slot& slot) {
  FileSink& sink = slot.file.startAttempt();
  slot.exchange.emplace(state_, *slot.handle, slot.request, sink, Bound::kUntilBody);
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
    ended =
        Outcome{0, Error("cannot start the transfer: " + lowerFirst(curl_multi_strerror(added)))};
  }
  attemptEnded(slot, *ended);
}

// The file side decides what an exchange that went well leaves on disk; the retry rule decides
// what follows any failure.
void TransferLoop::attemptEnded(Slot& slot, const Outcome& outcome) {
  slot.exchange.reset();
  Status error = failureOf(outcome, slot.url);
  Failure kind = outcome.failure;
  bool storageFailed = false;
  if (error) {
    storageFailed = slot.file.outOfStorage();
    slot.file.discard();
  } else {
    error = slot.file.commit(slot.url);
    kind = slot.file.commitFailedForGood() ? Failure::kPermanent : Failure::kBody;
    storageFailed = error && slot.file.outOfStorage();
  }
  if (!error) {
    end(slot, std::nullopt);
    return;
  }
  const FileBatch& batch = run_->queue.batch();
  if (storageFailed) {
    kind = Failure::kPermanent;
    if (batch.storageFailed) batch.storageFailed(slot.index, *error);
  }
  if (!outcome.error && outcome.status >= 400 && batch.endsOnStatus &&
      batch.endsOnStatus(slot.index, outcome.status)) {
    kind = Failure::kPermanent;
  }
  const std::chrono::milliseconds wait = slot.attempts->failed(*error, kind);
  if (wait.count() > 0 && slot.attempts->another() && batch.progress) {
    slot.retrying = true;
    batch.progress->retrying.fetch_add(1, std::memory_order_relaxed);
    batch.progress->retried(error->text());
  }
  if (wait.count() == 0) {
    afterWait(slot);
  } else if (run_->sleepWaits) {  // alone, the loop simply sleeps
    waitUnlessCancelled(state_.settings(), wait);
    afterWait(slot);
  } else {  // a timer that the other transfers of the loop run through
    slot.due = Clock::now() + wait;
  }
}

// What follows a failed attempt once its wait is over: the next attempt, or the file's end.
void TransferLoop::afterWait(Slot& slot) {
  if (slot.retrying) {
    slot.retrying = false;
    run_->queue.batch().progress->retrying.fetch_sub(1, std::memory_order_relaxed);
  }
  if (isCancelled(state_.settings())) {
    end(slot, interruptedError());
  } else if (slot.attempts->another()) {
    startAttempt(slot);
  } else {
    end(slot, slot.attempts->last());
  }
}

void TransferLoop::end(Slot& slot, const Status& result) {
  slot.busy = false;
  run_->queue.batch().done(slot.index, result);
}

}  // namespace plenvik
