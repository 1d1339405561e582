// Many file downloads at once on one thread: a libcurl multi handle drives the exchanges of up
// to `slots` files, and each file goes through the same steps as a single fetch (target readied
// by the file side, attempts under the retry rule, the body put in place). A file waiting to
// try again gives its slot back, and takes one again when its wait is over, before any new
// file: waiting costs no concurrency. A file starts only when its host takes another transfer
// (the client share's pacer, host_pacer.h). A loop keeps its connections and easy handles from
// one run to the next.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/url.h"
#include "transfer/exchange.h"
#include "transfer/file_batch.h"
#include "transfer/file_sink.h"

namespace plenvik {

// A batch's files, shared by the loops that run it. The sorted list is cut into one run of
// consecutive files per loop, so that the loops mostly write into different directories and
// do not queue on one directory's lock; a loop that finishes its own run takes files from the
// far end of the longest other one.
class FileQueue {
 public:
  // The files go to `files`.
  FileQueue(const FileBatch& batch, size_t loops, FileSystem& files);
  // The next file for `loop`, or nothing when every file has been handed out.
  std::optional<size_t> next(size_t loop);
  const FileBatch& batch() const { return batch_; }
  BatchDirectories& directories() { return directories_; }

 private:
  // Each run has a lock of its own: a loop taking from its own run (a rerun skips files as fast
  // as it can look them up) never waits on the others.
  struct Range {
    std::mutex lock;
    size_t front = 0;
    size_t back = 0;
  };
  const FileBatch& batch_;
  size_t loops_;
  std::unique_ptr<Range[]> ranges_;
  BatchDirectories directories_;
};

// What the retry rule makes of a failed attempt at the batch's file `index`: the file side's
// kind (`settled`), unless the batch ends the file on the server's status (endsOnStatus).
Failure followUp(const FileBatch& batch, size_t index, const Outcome& outcome, Failure settled);

class TransferLoop {
 public:
  explicit TransferLoop(const SessionState& state);
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Runs files from `queue` as its loop number `loop`, at most `slots` at once, until the
  // queue is empty and every file taken has ended.
  void run(FileQueue& queue, size_t loop, size_t slots);

 private:
  struct Job;
  struct Slot;
  struct Run;

  void addSlots(size_t count);
  size_t fillSlots();
  std::unique_ptr<Job> takeReady();
  bool reapFinished();
  void abandonInFlight();
  bool fireDueTimers();
  void waitForActivity();

  std::unique_ptr<Job> take(size_t index);
  void startAttempt(Slot& slot, std::unique_ptr<Job> job);
  void step(Slot& slot, std::optional<Outcome> ended);
  void attemptEnded(Slot& slot, const Outcome& outcome);
  void resume(std::unique_ptr<Job> job, Slot* slot);
  void finish(std::unique_ptr<Job> job, const Status& result, FileEnd::Became became);
  bool hostTakesAnother(const Job& job) const;

  const SessionState& state_;
  CURLM* multi_ = nullptr;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::unique_ptr<Job>> waiting_;  // until their wait is over
  std::deque<std::unique_ptr<Job>> ready_;     // for a slot, once their host takes them
  std::vector<std::unique_ptr<Job>> spare_;    // ended, kept for the next files
  Run* run_ = nullptr;                         // the run in progress
};

}  // namespace plenvik
