// Small file-system steps with the permission bits the mirror promises: directories 0755,
// whole files written through a temporary sibling so no reader ever sees half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace plenvik {

// Creates `dir` and every missing ancestor with `mode`; an existing directory is fine, and
// `existed`, when given, says whether it was there already.
Status makeDirs(const std::filesystem::path& dir, unsigned mode = 0755, bool* existed = nullptr);

// Writes `content` to `path` (mode before umask), replacing what it held; the bytes go to
// "<path>.part" first and take the final name only once complete.
Status writeWholeFile(const std::filesystem::path& path, std::string_view content,
                      unsigned mode = 0644);

// writeWholeFile in two steps, for a file whose bytes are ready before it may take its name:
// the first writes "<path>.part", the second renames it to `path`. Each removes the ".part"
// file when it fails.
Status writePartFile(const std::filesystem::path& path, std::string_view content,
                     unsigned mode = 0644);
Status finishPartFile(const std::filesystem::path& path);
// Removes "<path>.part", if there is one, when the file is not to be finished after all.
inline void discardPartFile(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".part";
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
}

// The whole content of `path`, refused when it holds more than `cap` bytes. Errors read
// "open <path>: <reason>" or "read <path>: ...".
Result<std::string> readWholeFile(const std::filesystem::path& path, size_t cap);

// A file open for writing from its start, without a library's stream between the caller and
// the system: the caller gathers small writes itself, and a large one goes to the file straight
// from where the bytes are. Closed, when still open, as it goes.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { (void)close(); }
  OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      (void)close();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens `path`, created or emptied (mode 0666 before the umask). On failure `err`, when
  // given, gets the errno value of the cause (EINVAL for a name Windows keeps for a device).
  static Result<OutputFile> open(const std::filesystem::path& path, int* err = nullptr);
  // Opens the file at `path` to go on writing after its first `keep` bytes; anything past them
  // is cut off. Fails when there is no such file or it holds fewer bytes.
  static Result<OutputFile> continueAfter(const std::filesystem::path& path, uint64_t keep,
                                          int* err = nullptr);

  bool isOpen() const { return handle_ != kNone; }
  // Writes all of `bytes`; returns 0, or the errno value of the failure (on Windows the
  // nearest one to the system's).
  int write(std::string_view bytes);
  // Returns 0, or the errno value of the failure; the file is closed either way.
  int close();

 private:
  static constexpr intptr_t kNone = -1;  // POSIX: no descriptor; Windows: INVALID_HANDLE_VALUE
  explicit OutputFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kNone;  // the descriptor, or the HANDLE on Windows
};

// Gives `from` the name `to` in one step, replacing a file of that name. On failure `err`,
// when given, gets the errno value of the cause (on Windows the nearest one to the system's).
Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                       int* err = nullptr);

// A directory opened once, for looking up many files below it without walking down to it
// each time.
class DirectoryFiles {
 public:
  explicit DirectoryFiles(const std::filesystem::path& dir);
  ~DirectoryFiles();
  DirectoryFiles(const DirectoryFiles&) = delete;
  DirectoryFiles& operator=(const DirectoryFiles&) = delete;

  // Whether the slash-separated relative path `local` names a regular file below it.
  bool holdsFile(const std::string& local) const;

 private:
  int fd_ = -1;                // POSIX: the open directory
  std::filesystem::path dir_;  // Windows: its path, files looked up below it
};

// The digest of a slash-separated path relative to a walked directory.
inline uint64_t pathDigest(std::string_view local) { return std::hash<std::string_view>{}(local); }

struct TreeTotals {
  int64_t files = 0;
  int64_t bytes = 0;
  // With `listFiles`, where the platform's walk gives them: the sorted pathDigest of every
  // regular file's path, so that a reader of the copy can find its files without a look-up
  // each. A path not listed may still be a file (a link to one, another letter case).
  std::vector<uint64_t> regularFiles;
};

// Counts every non-directory entry below `root` (symbolic links are not followed) and adds up
// their sizes; entries ending in ".part" are left out; unreadable parts are skipped.
TreeTotals walkTree(const std::filesystem::path& root, bool listFiles = false);

}  // namespace plenvik
