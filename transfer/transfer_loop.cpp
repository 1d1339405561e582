#include "transfer/transfer_loop.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/text.h"
#include "platform/utf8_path.h"
#include "transfer/host_pacer.h"
#include "transfer/retry.h"

namespace plenvik {
namespace {

// The loop runs libcurl at least this often, even when no socket stirs: the connect, handshake
// and header timeouts are checked from its progress callback, and this bounds how late they
// fire.
constexpr int kMaxPollMs = 100;
// How often a loop with files held back by their host looks again: a transfer of another loop
// toward that host may end at any moment.
constexpr int kHeldPollMs = 10;

HostPacer::Answer answerOf(const Outcome& outcome) {
  if (outcome.status == 429) return HostPacer::Answer::kTooMany;
  if (!outcome.error && outcome.status > 0 && outcome.status < 400)
    return HostPacer::Answer::kSucceeded;
  return HostPacer::Answer::kOther;
}

std::string pacingNotice(std::string_view host, size_t limit) {
  return "plenvik: " + std::string(host) + " answers 429 (too many requests): at most " +
         std::to_string(limit) + (limit == 1 ? " transfer" : " transfers") +
         " to it at once from now on, more again as its answers succeed\n";
}

// Tells the batch that the file at `index` ended: `ended`, then `done`.
void fileEnded(const FileBatch& batch, size_t index, const FileEnd& end, const Status& result) {
  if (batch.ended) batch.ended(index, end);
  batch.done(index, result);
}

}  // namespace

FileQueue::FileQueue(const FileBatch& batch, size_t loops, FileSystem& files)
    : batch_(batch),
      loops_(std::max<size_t>(loops, 1)),
      ranges_(std::make_unique<Range[]>(loops_)),
      directories_(files) {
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

Failure followUp(const FileBatch& batch, size_t index, const Outcome& outcome, Failure settled) {
  if (!outcome.error && outcome.status >= 400 && batch.endsOnStatus &&
      batch.endsOnStatus(index, outcome.status)) {
    return Failure::kPermanent;
  }
  return settled;
}

// One file on its way, from the slot it takes to the end of its attempts; between attempts it
// waits outside any slot.
struct TransferLoop::Job {
  explicit Job(FileSystem& files) : file(files) {}

  size_t index = 0;
  std::string_view url;
  Url request;
  std::string host;  // the first request's host and port, lower case: what the pacer counts
  PartFile file;
  // What the file is to its caller, and what was at its target before.
  std::string key;
  FoundFile found;
  bool recorded = false;
  std::string etag;  // the recorded validators, for a check
  std::string lastModified;
  Ask ask = Ask::kBody;
  std::optional<Attempts> attempts;
  std::optional<Clock::time_point> due;  // a failed attempt's wait runs until then
  bool retrying = false;                  // counted in the batch's progress as waiting
  HostPacer::Ticket ticket;
};

struct TransferLoop::Slot {
  std::unique_ptr<EasyHandle> handle;
  bool inFlight = false;     // the handle is in the multi handle
  std::unique_ptr<Job> job;  // the file in progress; none: the slot is free
  std::optional<Exchange> exchange;
};

// One call of `run`: where its files come from and what it has learnt of them.
struct TransferLoop::Run {
  FileQueue& queue;
  size_t loop;   // which of the batch's loops this is
  size_t slots;  // the first `slots` of slots_ take part
  FileTargets targets;
  // The batch's only slot: a wait has nothing to overlap with. (A loop of one slot among
  // others' lets its slot take the next file meanwhile, as every loop does.)
  bool sleepWaits = false;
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
  Run current{queue, loop, slotCount, FileTargets(queue.directories())};
  const FileBatch& batch = queue.batch();
  current.sleepWaits = std::clamp<size_t>(batch.parallel, 1, std::max<size_t>(batch.count, 1)) == 1;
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

bool TransferLoop::hostTakesAnother(const Job& job) const {
  return state_.share().mayStart(job.host);
}

// A file whose wait is over and whose host takes another transfer, first come first.
std::unique_ptr<TransferLoop::Job> TransferLoop::takeReady() {
  for (auto it = ready_.begin(); it != ready_.end(); ++it) {
    if (!hostTakesAnother(**it)) continue;
    std::unique_ptr<Job> job = std::move(*it);
    ready_.erase(it);
    return job;
  }
  return nullptr;
}

// Gives every free slot a file: one whose wait is over first, else a new one from the queue
// (unless as many new files as there are slots are held back already, waiting for their host
// to take them). Returns how many files are under way: in slots, waiting or held back.
size_t TransferLoop::fillSlots() {
  size_t busy = 0;
  for (size_t i = 0; i < run_->slots; ++i) {
    Slot& slot = *slots_[i];
    while (!slot.job) {
      if (std::unique_ptr<Job> job = takeReady()) {
        startAttempt(slot, std::move(job));
        continue;
      }
      if (run_->drained || ready_.size() >= run_->slots) break;
      const std::optional<size_t> index = run_->queue.next(run_->loop);
      if (!index) {
        run_->drained = true;
        break;
      }
      std::unique_ptr<Job> job = take(*index);
      if (!job) continue;  // it ended at once
      if (hostTakesAnother(*job)) {
        startAttempt(slot, std::move(job));
      } else {
        ready_.push_back(std::move(job));
      }
    }
    if (slot.job) ++busy;
  }
  return busy + waiting_.size() + ready_.size();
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
    freed = freed || !slot->job;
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

// Ends the waits that are over (after a cancel, every wait, and the files held back end
// too); returns whether a file became ready.
bool TransferLoop::fireDueTimers() {
  const Clock::time_point now = Clock::now();
  const bool cancelled = isCancelled(state_.settings());
  std::vector<std::unique_ptr<Job>> over;
  for (auto& job : waiting_) {
    if (*job->due <= now || cancelled) over.push_back(std::move(job));
  }
  std::erase(waiting_, nullptr);
  if (cancelled) {
    for (auto& job : ready_) over.push_back(std::move(job));
    ready_.clear();
  }
  for (auto& job : over) resume(std::move(job), nullptr);
  return !over.empty();
}

// Until a socket stirs, the next wait is over, or kMaxPollMs has passed; a loop holding files
// back for their host looks again sooner.
void TransferLoop::waitForActivity() {
  std::optional<Clock::time_point> nextDue;
  for (const auto& job : waiting_) nextDue = std::min(nextDue.value_or(*job->due), *job->due);
  bool anyInFlight = false;
  for (size_t i = 0; i < run_->slots; ++i) anyInFlight = anyInFlight || slots_[i]->inFlight;
  int timeoutMs = ready_.empty() ? kMaxPollMs : kHeldPollMs;
  if (nextDue) {
    const auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(*nextDue - Clock::now());
    timeoutMs = static_cast<int>(std::clamp<int64_t>(untilDue.count(), 0, timeoutMs));
  }
  if (anyInFlight) {
    curl_multi_poll(multi_, nullptr, 0, timeoutMs, nullptr);
  } else if (nextDue || !ready_.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  }
}

// The file at `index` readied for its first attempt, or nothing when it ended at once: there
// is nothing to fetch, or it cannot be fetched.
std::unique_ptr<TransferLoop::Job> TransferLoop::take(size_t index) {
  const FileBatch& batch = run_->queue.batch();
  if (isCancelled(state_.settings())) {  // no new file starts
    batch.done(index, interruptedError());
    return nullptr;
  }
  std::optional<FileRequest> request = batch.request(index);
  if (!request) {
    batch.done(index, std::nullopt);
    return nullptr;
  }
  FileEnd end;
  end.key = request->key;
  end.recorded = request->recordedSize.has_value();
  std::filesystem::path target = pathFromUtf8(request->target);
  // Forced, every file is fetched again: nothing is judged but whether one is there.
  const Result<FoundFile> found =
      run_->targets.judge(target, batch.force ? std::nullopt : request->recordedSize,
                          batch.judgeBoxes && !batch.force);
  if (!found) {
    fileEnded(batch, index, end, found.error());
    return nullptr;
  }
  end.found = found->found;
  end.size = found->size;
  const bool whole = found->found == Found::kWhole;
  if (whole && !batch.force && !batch.verify) {
    end.became = FileEnd::Became::kLeftAlone;
    if (batch.progress) batch.progress->present.fetch_add(1, std::memory_order_relaxed);
    fileEnded(batch, index, end, std::nullopt);
    return nullptr;
  }
  Result<Url> url = requestUrl(request->url);
  if (!url) {
    fileEnded(batch, index, end, url.error());
    return nullptr;
  }
  std::unique_ptr<Job> job;
  if (!spare_.empty()) {
    job = std::move(spare_.back());
    spare_.pop_back();
  } else {
    job = std::make_unique<Job>(filesOf(state_.settings()));
  }
  job->index = index;
  job->url = request->url;
  job->request = std::move(*url);
  job->host = lowerAscii(job->request.host);
  job->key = std::move(request->key);
  job->found = *found;
  job->recorded = end.recorded;
  job->etag = std::move(request->etag);
  job->lastModified = std::move(request->lastModified);
  // A check asks whether the file changed where it knows how to, else for its size.
  job->ask = !whole || batch.force                             ? Ask::kBody
             : !job->etag.empty() || !job->lastModified.empty() ? Ask::kIfChanged
                                                                : Ask::kSize;
  job->file.aim(std::move(target));
  job->file.tallyInto(batch.progress ? &batch.progress->bytes : nullptr);
  if (request->part && job->ask == Ask::kBody) job->file.resumeFrom(*request->part);
  job->attempts.emplace(state_.settings());
  job->due.reset();
  job->retrying = false;
  return job;
}

void TransferLoop::startAttempt(Slot& slot, std::unique_ptr<Job> job) {
  job->ticket = state_.share().started(job->host);
  std::vector<std::string> lines = job->file.requestLines(job->ask, job->etag, job->lastModified);
  FileSink& sink = job->file.startAttempt(job->ask);
  slot.exchange.emplace(state_, *slot.handle, job->request, sink, Bound::kUntilBody,
                        std::move(lines));
  slot.job = std::move(job);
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

// The file side settles what the exchange left (PartFile::settle); the retry rule decides what
// follows a failure. The slot is free again either way.
void TransferLoop::attemptEnded(Slot& slot, const Outcome& outcome) {
  slot.exchange.reset();
  std::unique_ptr<Job> job = std::move(slot.job);
  if (const std::optional<size_t> limit = state_.share().ended(job->host, job->ticket, answerOf(outcome)))
    state_.noteOnce("pacing " + job->host, pacingNotice(job->request.host, *limit));
  const Status failure = failureOf(outcome, job->url);
  const Answer answer = job->file.answer();
  if (!failure && (answer == Answer::kNotModified || answer == Answer::kSizeGiven)) {
    job->file.discard();
    const std::optional<ContentRange> range = parseContentRange(job->file.head().contentRange);
    if (answer == Answer::kNotModified || (range && range->total == job->found.size)) {
      finish(std::move(job), std::nullopt, FileEnd::Became::kUnchanged);
      return;
    }
    job->ask = Ask::kBody;  // another size (or none given): the body, at once
    resume(std::move(job), &slot);
    return;
  }
  if (failure && job->ask == Ask::kSize && outcome.status == 416) {  // an empty body now
    job->file.discard();
    job->ask = Ask::kBody;
    resume(std::move(job), &slot);
    return;
  }
  const Settled settled = job->file.settle(failure, outcome.failure, job->url);
  const Status& error = settled.error;
  Failure kind = settled.kind;
  if (!error) {
    // A file checked by its size and sent whole has the size it had: it has not changed.
    const bool sameSize = job->ask == Ask::kSize && job->file.committedBytes() == job->found.size;
    finish(std::move(job), std::nullopt,
           sameSize ? FileEnd::Became::kUnchanged : FileEnd::Became::kFetched);
    return;
  }
  const FileBatch& batch = run_->queue.batch();
  if (settled.outOfStorage) {
    if (batch.storageFailed) batch.storageFailed(job->index, *error);
  } else if (outcome.status == 429 && kind == Failure::kExchange && job->ticket.running > 1) {
    kind = Failure::kBusy;
  }
  kind = followUp(batch, job->index, outcome, kind);
  const std::chrono::milliseconds wait = job->attempts->failed(*error, kind, outcome.retryAfter);
  if (wait.count() > 0 && job->attempts->another() && batch.progress) {
    job->retrying = true;
    batch.progress->retrying.fetch_add(1, std::memory_order_relaxed);
    batch.progress->retried(error->text());
  }
  if (wait.count() == 0) {
    resume(std::move(job), &slot);
  } else if (run_->sleepWaits) {  // alone, the loop simply sleeps
    waitUnlessCancelled(state_.settings(), wait);
    resume(std::move(job), &slot);
  } else {  // a timer that the other transfers of the loop run through, outside any slot
    job->due = Clock::now() + wait;
    waiting_.push_back(std::move(job));
  }
}

// What follows a failed attempt once its wait is over: the next attempt (in `slot` when one is
// given and its host takes it, else as soon as a slot does), or the file's end.
void TransferLoop::resume(std::unique_ptr<Job> job, Slot* slot) {
  job->due.reset();
  if (job->retrying) {
    job->retrying = false;
    run_->queue.batch().progress->retrying.fetch_sub(1, std::memory_order_relaxed);
  }
  if (isCancelled(state_.settings())) {
    finish(std::move(job), interruptedError(), FileEnd::Became::kFailed);
  } else if (!job->attempts->another()) {
    const Error last = job->attempts->last();
    finish(std::move(job), last, FileEnd::Became::kFailed);
  } else if (slot && !slot->job && hostTakesAnother(*job)) {
    startAttempt(*slot, std::move(job));
  } else {
    ready_.push_back(std::move(job));
  }
}

void TransferLoop::finish(std::unique_ptr<Job> job, const Status& result, FileEnd::Became became) {
  const FileBatch& batch = run_->queue.batch();
  FileEnd end;
  end.key = job->key;
  end.found = job->found.found;
  end.recorded = job->recorded;
  end.became = became;
  end.size = job->found.size;
  // What the last answer says of the file, for a record that has no validators yet.
  const std::string_view etag = usableValidator(job->file.head().etag);
  const std::string_view lastModified = usableValidator(job->file.head().lastModified);
  if (became == FileEnd::Became::kFetched || became == FileEnd::Became::kUnchanged) {
    end.etag = etag;
    end.lastModified = lastModified;
  }
  if (became == FileEnd::Became::kFetched) {
    end.resumed = job->file.resumed();
    end.size = job->file.committedBytes();
  }
  end.part = job->file.finish(batch.keepParts);
  if (became == FileEnd::Became::kUnchanged && batch.progress)
    batch.progress->present.fetch_add(1, std::memory_order_relaxed);
  fileEnded(batch, job->index, end, result);
  spare_.push_back(std::move(job));
}

}  // namespace plenvik
