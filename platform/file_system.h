// The file-system steps a copy is written with, behind one small interface (ninja's
// DiskInterface), so that tests can put an in-memory file system in the disk's place: one that
// fills up, refuses a rename or takes no writes at all (tests/support/memory_file_system.h).
// `diskFileSystem()` is the disk, through the calls of platform/fs.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/error.h"

namespace plenvik {

// A file open for writing from its start. Closed, when still open, as it goes.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `bytes`; returns 0, or the errno value of the failure.
  virtual int write(std::string_view bytes) = 0;
  // Returns 0, or the errno value of the failure; the file is closed either way.
  virtual int close() = 0;
};

// A file open for reading at any offset.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Up to `n` bytes from `offset` on into `out`; returns how many it read.
  virtual size_t readAt(uint64_t offset, char* out, size_t n) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // makeDirs of platform/fs.h: `dir` and every missing ancestor (0755).
  virtual Status makeDirs(const std::filesystem::path& dir, bool* existed = nullptr) = 0;
  // Opens `path`, created or emptied (0666 before the umask); `err`, when given, gets the errno
  // value of a failure.
  virtual Result<std::unique_ptr<WritableFile>> create(const std::filesystem::path& path,
                                                       int* err = nullptr) = 0;
  // Opens the file at `path` to go on writing after its first `keep` bytes; anything past them
  // is cut off. Fails when there is no such file or it holds fewer bytes; `err` as above.
  virtual Result<std::unique_ptr<WritableFile>> continueAfter(const std::filesystem::path& path,
                                                              uint64_t keep,
                                                              int* err = nullptr) = 0;
  // The regular file at `path` open for reading, or nothing when it cannot be read.
  virtual std::unique_ptr<ReadableFile> openToRead(const std::filesystem::path& path) = 0;
  // Gives `from` the name `to` in one step, replacing a file of that name; `err` as above.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to,
                        int* err = nullptr) = 0;
  // Removes a file or an empty directory; one that is not there is fine.
  virtual void remove(const std::filesystem::path& path) = 0;
  // The size of the regular file at `path`, or nothing when there is none.
  virtual std::optional<uint64_t> fileSize(const std::filesystem::path& path) = 0;
  // writePartFile and finishPartFile of platform/fs.h: a whole file written to "<path>.part",
  // then given its name.
  virtual Status writePartFile(const std::filesystem::path& path, std::string_view content) = 0;
  virtual Status finishPartFile(const std::filesystem::path& path) = 0;

  // Removes "<path>.part", if there is one, when the file is not to be finished after all.
  void discardPartFile(const std::filesystem::path& path);
};

// The disk. It holds no state: one instance serves every caller.
FileSystem& diskFileSystem();

}  // namespace plenvik
