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
#include "transfer/file_rules.h"

namespace plenvik {

// One file of a batch: the body of `url` goes to the file at `target`. The rest is what the
// caller knows of the file from earlier runs, all of it empty when nothing.
struct FileRequest {
  std::string_view url;  // stays valid until the file's `done`
  std::string target;    // a path of the host's file system, as UTF-8 text
  std::string key = {};  // the caller's own name of the file, handed back in its FileEnd
  std::optional<uint64_t> recordedSize = {};  // the size it was fetched with
  std::string etag = {};                      // and the validators it came with
  std::string lastModified = {};
  std::optional<KeptPart> part = {};  // a part of its body an earlier run kept to resume
};

// How a file of a batch ended, beside its status: what was at its target before, and what is
// there now.
struct FileEnd {
  enum class Became {
    kLeftAlone,  // a file found whole, left as it is without a request
    kUnchanged,  // a file found whole that its server says has not changed
    kFetched,    // a new body took the target's name
    kFailed,     // nothing new is in place (the file found before, if any, stays)
  };
  std::string_view key;             // the request's
  Found found = Found::kAbsent;     // at the target before anything was fetched
  bool recorded = false;            // the request gave a recorded size
  Became became = Became::kFailed;
  bool resumed = false;             // kFetched: its body continued a kept part
  uint64_t size = 0;                // the file's size now (kFailed: before)
  std::string_view etag;            // kFetched, kUnchanged: the last answer's validators,
  std::string_view lastModified;    // when usable
  std::optional<KeptPart> part;     // kFailed: the part kept for a later run
};

// What a batch's files are doing, kept up by its loops for whoever shows progress while the
// batch runs. Every field may be read at any time from another thread.
struct BatchProgress {
  // Body bytes written to this batch's files; an attempt that fails takes its bytes back.
  std::atomic<uint64_t> bytes{0};
  std::atomic<int64_t> present{0};   // files left alone (found whole) or found unchanged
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
  // Called, before the file's `done`, for every index whose `request` gave a file.
  std::function<void(size_t index, const FileEnd& end)> ended;
  size_t parallel = 16;
  bool force = false;
  // Every file found whole is checked against its server: a conditional request with the
  // request's validators, else one for its size; what changed or differs in size is fetched.
  bool verify = false;
  // Files found without a recorded size are judged by their ISO-BMFF boxes too. Never for
  // files this run has fetched itself: servers send odd files that players read.
  bool judgeBoxes = false;
  // A part that a later run could resume stays when its file ends without a body in place
  // (FileEnd::part says so); without it the part is removed then.
  bool keepParts = false;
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
