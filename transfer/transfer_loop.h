// Many file downloads at once on one thread: a libcurl multi handle drives the exchanges of up
// to `slots` files, and each slot takes its file through the same steps as a single fetch
// (skip test, temporary file, attempts with waits, rename). A loop keeps its connections and
// easy handles from one run to the next.
#pragma once

#include <curl/curl.h>

#include <mutex>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "transfer/client.h"
#include "transfer/exchange.h"

namespace plenvik {

// A batch's files, shared by the loops that run it. The sorted list is cut into one run of
// consecutive files per loop, so that the loops mostly write into different directories and
// do not queue on one directory's lock; a loop that finishes its own run takes files from the
// far end of the longest other one.
class FileQueue {
 public:
  FileQueue(const FileBatch& batch, size_t loops);
  // The next file for `loop`, or nothing when every file has been handed out.
  std::optional<size_t> next(size_t loop);
  const FileBatch& batch() const { return batch_; }

  // Whether `dir` did not exist before this batch made it: files below it cannot be present
  // already, since every target of a batch is a different file. Makes the directory.
  Result<bool> makeDirectory(const std::filesystem::path& dir);

 private:
  struct Range {
    size_t front = 0;
    size_t back = 0;
  };
  const FileBatch& batch_;
  std::mutex lock_;
  std::vector<Range> ranges_;
  std::unordered_set<std::filesystem::path::string_type> madeDirs_;
};

class TransferLoop {
 public:
  explicit TransferLoop(const SessionState& state);
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Runs files from `queue`, at most `slots` at once, until the queue is empty and every file
  // taken has ended.
  void run(FileQueue& queue, size_t loop, size_t slots);

 private:
  struct Slot;
  using Clock = std::chrono::steady_clock;

  void take(Slot& slot, size_t index);
  void startAttempt(Slot& slot);
  void step(Slot& slot, std::optional<Outcome> ended);
  void attemptEnded(Slot& slot, const Outcome& outcome);
  void waitBeforeNext(Slot& slot);
  void nextAttempt(Slot& slot);
  void end(Slot& slot, const Status& result);
  Result<bool> makeParent(const std::filesystem::path& target);

  const SessionState& state_;
  CURLM* multi_ = nullptr;
  std::vector<std::unique_ptr<Slot>> slots_;
  FileQueue* queue_ = nullptr;  // the run in progress
  bool sleepWaits_ = false;           // one slot: a wait has nothing to overlap with
  std::filesystem::path lastParent_;  // the directory most recently made sure of
  bool lastParentIsNew_ = false;
};

}  // namespace plenvik
