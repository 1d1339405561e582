/*
 * Implements the served directory and its files with POSIX calls. open() stores the root with its
 * links resolved; openFile() opens a path below it first, then hands the file over only when what
 * it opened is a regular file whose resolved path lies inside the root. readAt() then reads at
 * explicit offsets.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "serve/served_dir.h"

namespace plenvik {
namespace {

// The path of what `fd` is open on, links resolved: Linux tells it for the descriptor itself.
std::optional<std::string> realPathOf(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  // readlink cuts a long target without an error, so a length that fills the buffer may be a cut
  // path and counts as failure.
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(length));
  return target;
}

std::optional<std::string> resolved(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
  // unique_ptr frees nothing for null, so errno from realpath is still there for open() to report.
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

ServedFile::~ServedFile() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

size_t ServedFile::readAt(uint64_t offset, char* buffer, size_t n) const {
  for (;;) {
    // pread leaves the file position alone, and only a read interrupted by a signal is tried
    // again.
    const ssize_t got = ::pread(static_cast<int>(handle_), buffer, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

Result<ServedDirectory> ServedDirectory::open(std::string_view dir) {
  const std::string path(dir);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return Error(path + " is not a directory");
  const std::optional<std::string> real = resolved(path);
  if (!real) return systemError("realpath", path, errno);
  return ServedDirectory(path, *real);
}

std::optional<ServedFile> ServedDirectory::openFile(std::string_view local) const {
  const std::string path = real_ + "/" + std::string(local);
  // Not blocking on a FIFO that nobody writes to: only regular files are served.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // From here the ServedFile owns the descriptor, so each early return below closes it.
  ServedFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::optional<std::string> real = realPathOf(fd);
  if (!real) real = resolved(path);
  if (!real || !isInsideRoot(*real, real_, '/')) return std::nullopt;
  file.size_ = static_cast<uint64_t>(st.st_size);
  return file;
}

}  // namespace plenvik
