#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/parallel.h"
#include "platform/radix_sort.h"

namespace plenvik {
namespace {

// stat follows symbolic links, so a link to a directory counts as one.
bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes `dir` with one mkdir per missing directory, from the deepest ancestor there is down,
// which for the common case (a new directory in an existing one) is a single call. Returns
// whether `dir` stands; a racing creator is fine (EEXIST on a directory).
bool makeBelowExisting(const std::filesystem::path& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) == 0) return true;
  if (errno == EEXIST) return isDirectory(dir.native());
  if (errno != ENOENT) return false;
  const std::filesystem::path parent = dir.parent_path();
  if (parent.empty() || parent == dir || !makeBelowExisting(parent, mode)) return false;
  return ::mkdir(dir.c_str(), mode) == 0 || (errno == EEXIST && isDirectory(dir.native()));
}

// Writes all of `bytes` to `fd`; returns 0, or the errno value of the failure.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // no progress and no cause: the same call would loop for ever
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

Status makeDirs(const std::filesystem::path& dir, unsigned mode, bool* existed) {
  if (existed) *existed = true;
  if (dir.empty()) return std::nullopt;
  if (isDirectory(dir.native())) return std::nullopt;
  if (existed) *existed = false;
  if (makeBelowExisting(dir, static_cast<mode_t>(mode))) return std::nullopt;
  // Something is in the way: the walk down from the top names the piece that is not a
  // directory, or that cannot be made.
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

Status writePartFile(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  const std::string temporary = path.string() + ".part";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) return systemError("open", temporary, errno);
  if (const int err = writeAll(fd, content)) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return systemError("write", temporary, err);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return systemError("close", temporary, err);
  }
  return std::nullopt;
}

Status finishPartFile(const std::filesystem::path& path) {
  const std::string temporary = path.string() + ".part";
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return systemError("rename", path.string(), err);
  }
  return std::nullopt;
}

Status writeWholeFile(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  if (Status failed = writePartFile(path, content, mode)) return failed;
  return finishPartFile(path);
}

Result<OutputFile> OutputFile::open(const std::filesystem::path& path, int* err) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) return OutputFile(fd);
  const int cause = errno;
  if (err) *err = cause;
  return systemError("open", path.native(), cause);
}

Result<OutputFile> OutputFile::continueAfter(const std::filesystem::path& path, uint64_t keep,
                                             int* err) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  int cause = errno;
  if (fd >= 0) {
    struct stat st {};
    cause = 0;
    if (::fstat(fd, &st) != 0) {
      cause = errno;
    } else if (static_cast<uint64_t>(st.st_size) < keep) {
      cause = ESPIPE;  // shorter than what it is to keep: someone else changed it
    } else if (::ftruncate(fd, static_cast<off_t>(keep)) != 0 ||
               ::lseek(fd, static_cast<off_t>(keep), SEEK_SET) < 0) {
      cause = errno;
    }
    if (cause == 0) return OutputFile(fd);
    ::close(fd);
  }
  if (err) *err = cause;
  return systemError("open", path.native(), cause);
}

int OutputFile::write(std::string_view bytes) { return writeAll(static_cast<int>(handle_), bytes); }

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

// A failed open leaves fd_ at -1, and holdsFile then answers false for every name.
DirectoryFiles::DirectoryFiles(const std::filesystem::path& dir)
    : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

DirectoryFiles::~DirectoryFiles() {
  if (fd_ >= 0) ::close(fd_);
}

bool DirectoryFiles::holdsFile(const std::string& local) const {
  struct stat st {};
  return fd_ >= 0 && ::fstatat(fd_, local.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

namespace {

// A directory's entries, read a batch at a time: their names back to back, each ended by NUL.
struct EntryBatch {
  std::string names;
  std::vector<uint32_t> starts;
  void clear() {
    names.clear();
    starts.clear();
  }
  const char* name(size_t i) const { return names.data() + starts[i]; }
};

// What looking up part of a batch found.
struct BatchPart {
  int64_t files = 0;
  int64_t bytes = 0;
  std::vector<uint64_t> regularFiles;
  std::vector<uint32_t> dirs;  // entries that are directories, by index in the batch
};

void lookUp(int dirFd, const EntryBatch& batch, size_t from, size_t to, const std::string* below,
            BatchPart& part) {
  std::string path = below ? *below : std::string();
  const size_t at = path.size();
  for (size_t i = from; i < to; ++i) {
    const char* name = batch.name(i);
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      part.dirs.push_back(static_cast<uint32_t>(i));
      continue;
    }
    if (std::string_view(name).ends_with(".part")) continue;
    part.files += 1;
    part.bytes += st.st_size;
    if (below && S_ISREG(st.st_mode)) {
      path.resize(at);
      path.append(name);
      part.regularFiles.push_back(pathDigest(path));
    }
  }
}

// A copy's directory may hold a million files, and looking each up is most of a walk's time:
// a large batch is looked up by several threads at once.
void lookUpBatch(int dirFd, const EntryBatch& batch, const std::string* below,
                 std::vector<BatchPart>& parts) {
  const size_t n = batch.starts.size();
  const size_t count = partsFor(n, 4096);
  parts.assign(count, BatchPart{});
  inParts(n, count, [&](size_t part, size_t from, size_t to) {
    lookUp(dirFd, batch, from, to, below, parts[part]);
  });
}

// Entries are looked up relative to their open directory, so that no file costs a walk down
// its whole path; a plain file whose name ends in ".part" is passed over without a look.
// `below` is the directory's path relative to the walk's root, with a trailing "/" (empty for
// the root), kept only when files are listed.
void walkDirectory(int dirFd, TreeTotals& totals, std::string* below) {
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::fdopendir(dirFd), ::closedir);
  if (!handle) {  // unreadable: skipped, the rest of the tree is still counted
    ::close(dirFd);
    return;
  }
  constexpr size_t kBatch = size_t{1} << 16;
  EntryBatch batch;
  std::vector<BatchPart> parts;
  for (bool more = true; more;) {
    batch.clear();
    while (batch.starts.size() < kBatch) {
      const dirent* entry = ::readdir(handle.get());
      if (!entry) {
        more = false;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name.ends_with(".part") && entry->d_type == DT_REG) continue;
      batch.starts.push_back(static_cast<uint32_t>(batch.names.size()));
      batch.names.append(name).push_back('\0');
    }
    lookUpBatch(dirfd(handle.get()), batch, below, parts);
    for (BatchPart& part : parts) {
      totals.files += part.files;
      totals.bytes += part.bytes;
      totals.regularFiles.insert(totals.regularFiles.end(), part.regularFiles.begin(),
                                 part.regularFiles.end());
    }
    // Directories are walked once the batch is counted, one after another, in the order read
    // (the parts are consecutive runs of the batch).
    std::vector<uint32_t> dirs;
    for (const BatchPart& part : parts) dirs.insert(dirs.end(), part.dirs.begin(), part.dirs.end());
    for (const uint32_t i : dirs) {
      const char* name = batch.name(i);
      const int dir = ::openat(dirfd(handle.get()), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dir < 0) continue;  // vanished or unreadable: skipped
      if (!below) {
        walkDirectory(dir, totals, nullptr);
        continue;
      }
      const size_t at = below->size();
      below->append(name).push_back('/');
      walkDirectory(dir, totals, below);
      below->resize(at);
    }
  }
}

}  // namespace

TreeTotals walkTree(const std::filesystem::path& root, bool listFiles) {
  TreeTotals totals;
  const std::string start = root.string();
  struct stat st {};
  if (start.empty() || ::lstat(start.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return totals;
  const int fd = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string below;
  if (fd >= 0) walkDirectory(fd, totals, listFiles ? &below : nullptr);
  sortByKeyInParts(totals.regularFiles.data(), totals.regularFiles.data() + totals.regularFiles.size(),
                   std::identity(), std::less<>());
  return totals;
}

}  // namespace plenvik
