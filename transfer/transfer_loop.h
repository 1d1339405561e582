// Many file downloads at once on one thread: a libcurl multi handle drives the exchanges of up
// to `slots` files, and each slot takes its file through the same steps as a single fetch
// (skip test, temporary file, attempts with waits, rename). A loop keeps its connections and
// easy handles from one run to the next.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/client.h"
#include "transfer/exchange.h"

namespace plenvik {

// A batch's files, handed out in index order to the loops that share them.
class FileQueue {
 public:
  explicit FileQueue(const FileBatch& batch) : batch_(batch) {}
  std::optional<size_t> next();
  const FileBatch& batch() const { return batch_; }

 private:
  const FileBatch& batch_;
  std::atomic<size_t> next_{0};
};

class TransferLoop {
 public:
  explicit TransferLoop(const SessionState& state);
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Runs files from `queue`, at most `slots` at once, until the queue is empty and every file
  // taken has ended.
  void run(FileQueue& queue, size_t slots);

 private:
  struct Slot;
  using Clock = std::chrono::steady_clock;

  void take(Slot& slot, size_t index, FileQueue& queue);
  void startAttempt(Slot& slot);
  void step(Slot& slot, std::optional<Outcome> ended);
  void attemptEnded(Slot& slot, const Outcome& outcome);
  void waitBeforeNext(Slot& slot);
  void nextAttempt(Slot& slot);
  void end(Slot& slot, const Status& result);
  Status makeParent(const std::filesystem::path& target);

  const SessionState& state_;
  CURLM* multi_ = nullptr;
  std::vector<std::unique_ptr<Slot>> slots_;
  FileQueue* queue_ = nullptr;  // the run in progress
  bool sleepWaits_ = false;     // one slot: a wait has nothing to overlap with
  std::string lastParent_;      // the directory most recently made sure of
};

}  // namespace plenvik
