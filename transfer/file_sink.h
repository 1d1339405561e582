// The file side of downloads: the rules for what reaches the disk, kept apart from the loops
// that move the bytes. A target that is already there (non-empty) is left alone unless forced;
// its directory is made first; the body goes to "<target>.part" and takes the target's name
// only when whole and at least one byte long, so the target name never holds a partial body.
// Every step goes through a FileSystem (platform/file_system.h): the disk, or a test's.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>

#include "platform/error.h"
#include "platform/file_system.h"
#include "transfer/body_sink.h"
#include "transfer/retry.h"

namespace plenvik {

// Streams a body into `path` (which must outlive the sink), created or emptied. Small network
// reads are gathered in the buffer `open` is given, so that they do not each cost a system
// call; whole buffers' worth of a large read go to the file without being copied.
class FileSink : public BodySink {
 public:
  // `tally`, when given, is raised by every byte written and lowered again by `forget`.
  FileSink(FileSystem& files, const std::filesystem::path& path,
           std::atomic<uint64_t>* tally = nullptr);
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  Status open(std::span<char> buffer) override;
  Status write(std::string_view bytes) override;
  Status close() override;
  bool failedForGood() const override { return failedForGood_; }
  uint64_t bytes() const { return bytes_; }
  // The system's error number of the last failure, 0 when none.
  int lastErrno() const { return lastErrno_; }
  // Takes this body's bytes back from the tally: it will not stay.
  void forget();

 private:
  Status failed(std::string_view call, int err);
  Status flush();

  FileSystem& files_;
  const std::filesystem::path& path_;
  std::atomic<uint64_t>* tally_;
  std::unique_ptr<WritableFile> file_;
  std::span<char> buffer_;
  size_t buffered_ = 0;  // the bytes at the start of buffer_ not yet written
  uint64_t bytes_ = 0;
  int lastErrno_ = 0;
  bool failedForGood_ = false;
};

// What an attempt at a file comes to once its exchange has ended.
struct Settled {
  Status error;  // none: the body is in place under the target's name
  Failure kind = Failure::kExchange;  // what the retry rule makes of the error
  // The file system is full or read-only: every other file would fail the same way. The error
  // is of kind kNoStorage then, and a kPermanent failure.
  bool outOfStorage = false;
};

// One file's body on its way to its target, over as many attempts as it takes. Must not move
// while an attempt's sink is in use.
class PartFile {
 public:
  explicit PartFile(FileSystem& files) : files_(files) {}

  // Takes on the file for `target`. One PartFile serves file after file, so that the paths'
  // storage is reused: thousands of small files go through each slot of a batch.
  void aim(std::filesystem::path target);
  // Where the bytes written are counted from now on (nothing: not counted).
  void tallyInto(std::atomic<uint64_t>* tally) { tally_ = tally; }

  // The sink of a new attempt; it empties the temporary file when the body starts.
  FileSink& startAttempt();
  // After an exchange that succeeded: gives the body the target's name. An empty body fails
  // with "empty response for <url>", a failed rename with its error; the temporary file is
  // removed then.
  Status commit(std::string_view url);
  // Whether the last commit failed in a way no later attempt can change (see lastsForGood).
  bool commitFailedForGood() const { return failedForGood_; }
  // After an exchange that failed: removes the temporary file.
  void discard();
  // Whether the last attempt failed because the file system is full or read-only (see
  // outOfStorage); ask before `discard`.
  bool outOfStorage() const;
  // After an exchange: commits the body when the exchange went well (`failure` is none), else
  // discards it, and says what follows by the retry rule. `kind` is the exchange's failure kind.
  Settled settle(const Status& failure, Failure kind, std::string_view url);

 private:
  FileSystem& files_;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::optional<FileSink> sink_;
  std::atomic<uint64_t>* tally_ = nullptr;
  bool failedForGood_ = false;
  bool outOfStorage_ = false;
};

// Whether a failed local file operation would fail again, however often it is tried: the place
// is a directory or lies below a file, the name is too long, the file system is read-only or
// full.
bool lastsForGood(int err);

// Whether a failed local file operation says that nothing more can be written anywhere on its
// file system: no space, no quota left, or read-only.
bool outOfStorage(int err);

// The directories a batch has made, shared by the loops that run it. A file below a directory
// that did not exist before the batch cannot be present already, since every target of a
// batch is a different file: its presence is not looked up.
class BatchDirectories {
 public:
  explicit BatchDirectories(FileSystem& files) : files_(files) {}
  // Makes `dir` and its missing ancestors; returns whether it is new in this batch.
  Result<bool> make(const std::filesystem::path& dir);
  FileSystem& files() const { return files_; }

 private:
  FileSystem& files_;
  std::mutex lock_;
  std::unordered_set<std::filesystem::path::string_type> made_;
};

// The targets one loop of a batch takes, readied before any request.
class FileTargets {
 public:
  FileTargets(BatchDirectories& directories, bool force)
      : directories_(directories), force_(force) {}

  // Makes the directory of `target`. Returns whether its body is to be fetched: not when a
  // non-empty file is there already and `force` is off.
  Result<bool> wanted(const std::filesystem::path& target);

 private:
  Result<bool> makeParent(const std::filesystem::path& target);

  BatchDirectories& directories_;
  bool force_;
  // Consecutive files mostly share a directory: it is made sure of once.
  std::filesystem::path lastParent_;
  bool lastParentIsNew_ = false;
};

// Puts `from` at `to`, in one rename where possible; an empty directory at `to` gives way.
// `err`, when given, receives the system's error number of a failure.
Status moveIntoPlace(FileSystem& files, const std::filesystem::path& from,
                     const std::filesystem::path& to, int* err = nullptr);

}  // namespace plenvik
