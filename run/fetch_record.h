// The record of what was fetched into an output directory: for every file a run put there (or
// found there and took as it is), its size and the validators its server sent, and for every
// ".part" file kept to be resumed, the size of the whole body and the validator to ask for the
// rest with. A later run compares each present file's size with it without a request, and
// -verify asks the server with its validators. One small text file at the top of the output
// directory, written through a ".part" file and renamed, so it is never seen half written.
//
// Its lines, after a first line that says what it is, hold five fields split by tabs:
//   f <size> <ETag> <Last-Modified> <path>   a file in place, of that size
//   p <size> <ETag> <Last-Modified> <path>   the .part of the file at <path>, of a body of <size>
// An empty field is a validator the server did not send; <path> is the file's path below the
// output directory, with slashes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file_system.h"
#include "transfer/file_rules.h"

namespace plenvik {

inline constexpr std::string_view kRecordName = "plenvik-record.txt";

// An earlier run's record. Kept compact, since a copy may hold a million files: a digest of
// each path and its size (16 bytes a file), the validators only when asked for.
class FetchRecord {
 public:
  // Reads the record at `file` of `files`. No file there is an empty record; so is a file that
  // is not a record (foreign()), and lines that make no sense are passed over. With
  // `validators`, each file's validators are kept too.
  static FetchRecord read(FileSystem& files, const std::filesystem::path& file, bool validators);

  // The recorded size of the file at `local`, a path below the output directory.
  std::optional<uint64_t> size(std::string_view local) const;
  struct Validators {
    std::string_view etag;
    std::string_view lastModified;
  };
  // Its validators, when read with them (else empty).
  Validators validators(std::string_view local) const;
  // The part of its body an earlier run kept in its ".part" file.
  std::optional<KeptPart> part(std::string_view local) const;

  size_t files() const { return files_.size(); }
  bool empty() const { return files_.empty() && parts_.empty(); }
  // A file of the record's name is there that is not one: a file of the copy, which no record
  // may replace.
  bool foreign() const { return foreign_; }

 private:
  struct File {
    uint64_t digest;
    uint64_t size;
  };
  struct Part {
    uint64_t digest;
    KeptPart part;
  };
  const File* find(std::string_view local) const;

  std::vector<File> files_;  // sorted by digest
  // With validators: for files_[i], where its "ETag\tLast-Modified" starts in validators_.
  std::vector<uint32_t> validatorsAt_;
  std::string validators_;
  std::vector<Part> parts_;  // sorted by digest; few
  bool foreign_ = false;
};

// The first line of a record.
inline constexpr std::string_view kRecordHead =
    "# plenvik record 1: kind (f: a file in place, p: the .part of one, kept to be resumed), "
    "size in bytes, ETag, Last-Modified, path; split by tabs\n";

// Whether the file at `file` is a record; its size when it is.
std::optional<uint64_t> recordFileSize(FileSystem& files, const std::filesystem::path& file);

// This run's lines of the record, written to its ".part" file as files end, from any thread.
// `finish` adds the earlier record's lines that still hold and puts the record in place.
class RecordWriter {
 public:
  RecordWriter(FileSystem& files, std::filesystem::path file);
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // A file in place at `local`, of `size` bytes, with the validators its server sent.
  void fileInPlace(std::string_view local, uint64_t size, std::string_view etag,
                   std::string_view lastModified);
  // The ".part" file of `local` is kept, holding the start of `part`.
  void partKept(std::string_view local, const KeptPart& part);
  // An earlier line of `local` no longer holds, whether or not a new one follows.
  void forget(std::string_view local);

  // Gives up the record of this run: its ".part" file goes now, and nothing more is written.
  void abandon();

  // Puts the record in place: this run's lines, then every line of `earlier` (read from its
  // file again) that none of them replaces. When this run has nothing to say, the record stays
  // as it is. A foreign file of the record's name is never replaced.
  Status finish(const FetchRecord& earlier);

 private:
  void add(char kind, std::string_view local, uint64_t size, std::string_view etag,
           std::string_view lastModified);
  Status flush();

  FileSystem& files_;
  std::filesystem::path file_;
  std::filesystem::path temporary_;
  std::mutex lock_;
  std::unique_ptr<WritableFile> out_;
  std::string buffer_;
  std::vector<uint64_t> replaced_;  // digests of the paths whose earlier lines no longer hold
  Status failed_;
  bool started_ = false;
};

}  // namespace plenvik
