// A batch of files for the client: which file each index stands for, and whom its end is told.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace plenvik {

// One file of a batch: the body of `url` goes to the file at `target`.
struct FileRequest {
  std::string_view url;  // stays valid until the file's `done`
  std::string target;    // a path of the host's file system, as UTF-8 text
};

// What a batch's files are doing, kept up by its loops for whoever shows progress while the
// batch runs. Every field may be read at any time from another thread.
struct BatchProgress {
  // Body bytes written to this batch's files; an attempt that fails takes its bytes back.
  std::atomic<uint64_t> bytes{0};
  std::atomic<int64_t> present{0};   // files left alone: a non-empty file was there already
  std::atomic<int64_t> retrying{0};  // files waiting to try again after a failed attempt

  // The failure that the latest waiting file will try again after.
  void retried(const std::string& failure) {
    std::lock_guard<std::mutex> hold(lock_);
    lastRetry_ = failure;
  }
  std::string lastRetry() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lastRetry_;
  }

 private:
  mutable std::mutex lock_;
  std::string lastRetry_;
};

// Many files fetched like `fetchToFile`, up to `parallel` at a time.
struct FileBatch {
  size_t count = 0;
  // The file at `index`, or nothing when it is not to be fetched (it still ends, with success).
  std::function<std::optional<FileRequest>(size_t index)> request;
  // Called once per index as its file ends, concurrently from the batch's threads.
  std::function<void(size_t index, const Status& result)> done;
  size_t parallel = 16;
  bool force = false;
  BatchProgress* progress = nullptr;  // kept up when given
  // Called, before the file's `done`, when a file failed because its file system has no room
  // left or takes no writes at all: every other file would fail the same way, so the caller
  // will want to stop the batch (through the client's cancel hook). That file ends with this
  // error at once, without another attempt.
  std::function<void(size_t index, const Error& error)> storageFailed;
  // Called with the HTTP status of an attempt that the server refused (400 or more); true ends
  // the file with that failure at once, without another attempt. Empty: every refusal is tried
  // again. (A live segment not there yet is asked for again on the capture's own schedule.)
  std::function<bool(size_t index, int status)> endsOnStatus;
};

}  // namespace plenvik
