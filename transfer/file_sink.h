// The file side of downloads: the rules for what reaches the disk, kept apart from the loops
// that move the bytes. A target that is already there is judged (file_rules.h) and left alone
// when whole, unless forced; its directory is made first; the body goes to "<target>.part" and
// takes the target's name only when whole and at least one byte long, so the target name never
// holds a partial body. A body cut short may stay in its ".part" file for a later attempt (or
// run) to continue with a range request; it never takes the target's name on its own.
// Every step goes through a FileSystem (platform/file_system.h): the disk, or a test's.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/error.h"
#include "platform/file_system.h"
#include "transfer/body_sink.h"
#include "transfer/file_rules.h"
#include "transfer/retry.h"

namespace plenvik {

// What an attempt asks the server for.
enum class Ask {
  kBody,       // the body (or, when a part is kept, the rest of it)
  kIfChanged,  // the body only if it changed since the validators given
  kSize,       // the size of the body, by a range request for its first byte
};

// What the sink made of the response of its attempt.
enum class Answer {
  kNone,         // no body was kept (an error's status, or the exchange failed before one)
  kStored,       // a whole body, from its first byte
  kAppended,     // the rest of the kept part
  kNotModified,  // 304 to a conditional request: nothing is written
  kSizeGiven,    // 206 to a size request: nothing is written
  kRefused,      // an answer to a range request that does not continue the kept part
};

// Streams a body into `path` (which must outlive the sink), created or emptied. Small network
// reads are gathered in the buffer `open` is given, so that they do not each cost a system
// call; whole buffers' worth of a large read go to the file without being copied.
class FileSink : public BodySink {
 public:
  // `tally`, when given, is raised by every byte written and lowered again by `forget`. With
  // `rest`, the file holds the first `from` bytes of that part, and a 206 that continues it is
  // written after them; a 200 starts the file over.
  FileSink(FileSystem& files, const std::filesystem::path& path,
           std::atomic<uint64_t>* tally = nullptr, Ask ask = Ask::kBody,
           const KeptPart* rest = nullptr, uint64_t from = 0);
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void headArrived(ResponseHead head) override { head_ = std::move(head); }
  Status open(std::span<char> buffer) override;
  Status write(std::string_view bytes) override;
  Status close() override;
  bool failedForGood() const override { return failedForGood_; }
  // The bytes this attempt wrote (after the kept ones when it appended).
  uint64_t bytes() const { return bytes_; }
  Answer answer() const { return answer_; }
  const ResponseHead& head() const { return head_; }
  ResponseHead takeHead() { return std::move(head_); }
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
  Ask ask_;
  const KeptPart* rest_;
  uint64_t from_;
  ResponseHead head_;
  Answer answer_ = Answer::kNone;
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

  // Takes up the part an earlier run kept for this target, when its temporary file is still
  // there and can be continued: the first attempt asks for the rest.
  void resumeFrom(const KeptPart& part);

  // The sink of a new attempt; it empties the temporary file when a whole body starts, or
  // writes after the kept part when the rest of it comes.
  FileSink& startAttempt(Ask ask = Ask::kBody);
  // The header lines the attempt's request carries: the range of the rest of a kept part (a
  // body), or the conditions of `ask` made of `etag` and `lastModified`.
  std::vector<std::string> requestLines(Ask ask, std::string_view etag,
                                        std::string_view lastModified) const;
  // What the last attempt's sink made of its response, and that response's head.
  Answer answer() const { return sink_ ? sink_->answer() : answer_; }
  const ResponseHead& head() const { return sink_ ? sink_->head() : head_; }

  // After an exchange that succeeded with a body: gives the body the target's name. An empty
  // body fails with "empty response for <url>", one that does not end where its server said
  // with that, a failed rename with its error; the temporary file is removed then. Anything
  // but a stored or appended body fails the same way: only a body taken in whole, or a kept
  // part completed, ever takes the target's name.
  Status commit(std::string_view url);
  // Whether the last commit failed in a way no later attempt can change (see lastsForGood).
  bool commitFailedForGood() const { return failedForGood_; }
  // After an exchange that failed: keeps what the temporary file holds when the next attempt
  // can ask for the rest, else removes it.
  void discard();
  // At the file's end: the part still kept for a later run (its temporary file stays), or
  // nothing (the temporary file is gone). Without `keep`, a kept part is removed too.
  std::optional<KeptPart> finish(bool keep);
  // Whether the last attempt failed because the file system is full or read-only (see
  // outOfStorage); ask before `discard`.
  bool outOfStorage() const;
  // After an exchange: commits the body when the exchange went well (`failure` is none), else
  // discards it, and says what follows by the retry rule. `kind` is the exchange's failure kind;
  // an answer that does not continue the kept part is followed at once by a request for the
  // whole body.
  Settled settle(const Status& failure, Failure kind, std::string_view url);
  // Whether the body that took the target's name continued a kept part.
  bool resumed() const { return resumed_; }
  // The size of the body that took the target's name.
  uint64_t committedBytes() const { return committed_; }

 private:
  void takeAnswer();
  void dropKept();

  FileSystem& files_;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::optional<FileSink> sink_;
  std::atomic<uint64_t>* tally_ = nullptr;
  // The part the temporary file holds, which the next attempt continues: its first
  // keptBytes_ bytes, of which this run wrote tallied_.
  std::optional<KeptPart> kept_;
  uint64_t keptBytes_ = 0;
  uint64_t tallied_ = 0;
  Answer answer_ = Answer::kNone;
  ResponseHead head_;
  uint64_t committed_ = 0;
  bool appending_ = false;  // the running attempt was started after a kept part
  bool resumed_ = false;
  bool failedForGood_ = false;
  bool outOfStorage_ = false;
};

// The file found at a target, as the skip rule judges it.
struct FoundFile {
  Found found = Found::kAbsent;
  uint64_t size = 0;  // when present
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
  explicit FileTargets(BatchDirectories& directories) : directories_(directories) {}

  // Makes the directory of `target` and judges the file there (judgePresentFile): by its size
  // against `recorded`, else, with `judgeBoxes`, by its ISO-BMFF boxes.
  Result<FoundFile> judge(const std::filesystem::path& target, std::optional<uint64_t> recorded,
                          bool judgeBoxes);

 private:
  Result<bool> makeParent(const std::filesystem::path& target);

  BatchDirectories& directories_;
  // Consecutive files mostly share a directory: it is made sure of once.
  std::filesystem::path lastParent_;
  bool lastParentIsNew_ = false;
};

// Puts `from` at `to`, in one rename where possible; an empty directory at `to` gives way.
// `err`, when given, receives the system's error number of a failure.
Status moveIntoPlace(FileSystem& files, const std::filesystem::path& from,
                     const std::filesystem::path& to, int* err = nullptr);

// The top-level boxes of the file at `path`, of `size` bytes.
Boxes boxesOf(FileSystem& files, const std::filesystem::path& path, uint64_t size);

}  // namespace plenvik
