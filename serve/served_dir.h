// The served directory and its files, open for reading only when they lie inside it: a link
// (symbolic link, junction) is followed, and the file it leads to is refused when it is not
// below the directory as the system resolves both. The check is made on the open file itself,
// so a link swapped in after the check changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace plenvik {

class ServedFile {
 public:
  ServedFile(ServedFile&& other) noexcept
      : handle_(std::exchange(other.handle_, kNone)), size_(other.size_) {}
  ServedFile& operator=(ServedFile&&) = delete;
  ServedFile(const ServedFile&) = delete;
  ServedFile& operator=(const ServedFile&) = delete;
  ~ServedFile();

  // The size when the file was opened: what the response promises.
  uint64_t size() const { return size_; }
  // Reads up to `n` bytes at `offset`: the count read, 0 when the file holds nothing there any
  // more (it shrank while served) or cannot be read.
  size_t readAt(uint64_t offset, char* buffer, size_t n) const;

 private:
  friend class ServedDirectory;
  static constexpr intptr_t kNone = -1;  // POSIX: no descriptor; Windows: INVALID_HANDLE_VALUE
  ServedFile(intptr_t handle, uint64_t size) : handle_(handle), size_(size) {}
  intptr_t handle_ = kNone;
  uint64_t size_ = 0;
};

class ServedDirectory {
 public:
  // `dir` as the user gave it (UTF-8); an error when it is not a directory that can be read.
  static Result<ServedDirectory> open(std::string_view dir);

  // The regular file at `local` (slash-separated, below the directory, as placeOfTarget gives
  // it), when it is one inside the directory; nothing for a directory, a device, a missing
  // file or one that a link leads out to.
  std::optional<ServedFile> openFile(std::string_view local) const;

  const std::string& shown() const { return dir_; }

 private:
  ServedDirectory(std::string dir, std::string real)
      : dir_(std::move(dir)), real_(std::move(real)) {}
  std::string dir_;   // as given
  std::string real_;  // with every link resolved, in the system's form
};

// Whether `real`, a path with every link resolved, is `root` or lies below it. `separator` is
// the system's; a root that ends in one (a drive's "C:\", POSIX "/") needs no other.
bool isInsideRoot(std::string_view real, std::string_view root, char separator);

}  // namespace plenvik
