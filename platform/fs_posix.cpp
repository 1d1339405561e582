#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/fs.h"

namespace plenvik {
namespace {


bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status makeDirs(const std::filesystem::path& dir, unsigned mode) {
  if (dir.empty()) return std::nullopt;
  std::string path = dir.string();
  if (isDirectory(path)) return std::nullopt;
  // Walk down from the first missing ancestor; a racing creator is fine (EEXIST on a directory).
  std::filesystem::path partial;
  for (const auto& piece : dir) {
    partial /= piece;
    const std::string step = partial.string();
    if (step.empty() || piece == "/") continue;
    if (::mkdir(step.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    const int err = errno;
    if (err == EEXIST && isDirectory(step)) continue;
    return systemError("mkdir", partial.string(), err == EEXIST ? ENOTDIR : err);
  }
  return std::nullopt;
}

Status writeWholeFile(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  const std::string temporary = path.string() + ".part";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) return systemError("open", temporary, errno);
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return systemError("write", temporary, err);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return systemError("close", temporary, err);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return systemError("rename", path.string(), err);
  }
  return std::nullopt;
}

Result<OutputFile> OutputFile::open(const std::filesystem::path& path, int* err) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) return OutputFile(fd);
  const int cause = errno;
  if (err) *err = cause;
  return systemError("open", path.native(), cause);
}

OutputFile::~OutputFile() { (void)close(); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

int OutputFile::write(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // no progress and no cause: the same call would loop for ever
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// A close that fails has released the descriptor all the same (Linux), so it is not tried
// again; its error (a network file system reports a full disk there) fails the file.
int OutputFile::close() {
  if (handle_ == kNone) return 0;
  const int fd = static_cast<int>(std::exchange(handle_, kNone));
  return ::close(fd) == 0 ? 0 : errno;
}

Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                       int* err) {
  if (::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  const int cause = errno;
  if (err) *err = cause;
  return systemError("rename", to.native(), cause);
}

DirectoryFiles::DirectoryFiles(const std::filesystem::path& dir)
    : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

DirectoryFiles::~DirectoryFiles() {
  if (fd_ >= 0) ::close(fd_);
}

bool DirectoryFiles::holdsFile(const std::string& local) const {
  struct stat st {};
  return fd_ >= 0 && ::fstatat(fd_, local.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

static void walkDirectory(const std::string& dir, TreeTotals& totals) {
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return;  // unreadable: skipped, the rest of the tree is still counted
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir;
    if (path.back() != '/') path += '/';
    path += name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // vanished while walking
    if (S_ISDIR(st.st_mode)) {
      walkDirectory(path, totals);
      continue;
    }
    if (name.size() >= 5 && name.substr(name.size() - 5) == ".part") continue;
    totals.files += 1;
    totals.bytes += st.st_size;
  }
}

TreeTotals walkTree(const std::filesystem::path& root) {
  TreeTotals totals;
  const std::string start = root.string();
  struct stat st {};
  if (start.empty() || ::lstat(start.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return totals;
  walkDirectory(start, totals);
  return totals;
}

}  // namespace plenvik
