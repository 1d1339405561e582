/*
 * Writes a body through a stdio stream into a temporary file, renames it onto its target, and
 * sorts failures by errno into those worth another attempt and those that are not. A loop first
 * asks `FileTargets` whether the file is wanted; then `PartFile` goes through `aim`,
 * `startAttempt`, the sink's open, write and close, and last `commit` or `discard`. The tally is
 * raised as bytes are written and lowered once when a body is given up.
 */
#include "transfer/file_sink.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "platform/fs.h"
#include "platform/utf8_path.h"

namespace plenvik {

FileSink::FileSink(const std::filesystem::path& path, std::atomic<uint64_t>* tally)
    : path_(path), tally_(tally) {}

FileSink::~FileSink() {
  if (file_) std::fclose(file_);
}

Status FileSink::open(std::span<char> buffer) {
  // A sink opened again starts its count from zero, with the earlier body's bytes out of the
  // tally.
  forget();
  int err = 0;
  Result<std::FILE*> opened = openForWriting(path_, &err);
  if (!opened) {
    lastErrno_ = err;
    failedForGood_ = lastsForGood(err);
    return opened.error();
  }
  file_ = *opened;
  // setvbuf has to come before any other use of the stream, and the buffer must stay alive until
  // fclose.
  if (!buffer.empty()) std::setvbuf(file_, buffer.data(), _IOFBF, buffer.size());
  return std::nullopt;
}

Status FileSink::write(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    return failed("write", errno);
  bytes_ += bytes.size();
  if (tally_) tally_->fetch_add(bytes.size(), std::memory_order_relaxed);
  return std::nullopt;
}

Status FileSink::close() {
  const int closed = std::fclose(file_);
  // The stream is gone even when fclose fails, so the pointer is cleared first; otherwise the
  // destructor would close it twice.
  file_ = nullptr;
  if (closed != 0) return failed("close", errno);
  return std::nullopt;
}

void FileSink::forget() {
  if (tally_ && bytes_ > 0) tally_->fetch_sub(bytes_, std::memory_order_relaxed);
  bytes_ = 0;
}

// A full disk shows only when the buffer is flushed, in a write or in the close.
Status FileSink::failed(std::string_view call, int err) {
  lastErrno_ = err;
  failedForGood_ = lastsForGood(err);
  return systemError(call, utf8FromPath(path_), err);
}

void PartFile::aim(std::filesystem::path target) {
  // The sink refers to `temporary_`, so it goes before that path changes.
  sink_.reset();
  target_ = std::move(target);
  temporary_ = target_;
  temporary_ += ".part";
}

// Replacing an old sink closes its file but leaves its bytes in the tally: after a failed attempt,
// `discard` comes first.
FileSink& PartFile::startAttempt() {
  outOfStorage_ = false;
  return sink_.emplace(temporary_, tally_);
}

Status PartFile::commit(std::string_view url) {
  // Read before the reset, since the count goes with the sink.
  const uint64_t bytes = sink_ ? sink_->bytes() : 0;
  sink_.reset();  // closes the file if the exchange could not
  Status placed;
  failedForGood_ = false;
  if (bytes == 0) {
    placed = Error("empty response for " + std::string(url));
  } else {
    int err = 0;
    placed = moveIntoPlace(temporary_, target_, &err);
    failedForGood_ = placed && lastsForGood(err);
    outOfStorage_ = placed && plenvik::outOfStorage(err);
  }
  if (placed) {
    if (tally_) tally_->fetch_sub(bytes, std::memory_order_relaxed);
    removeQuietly(temporary_);
  }
  return placed;
}

void PartFile::discard() {
  if (sink_) {
    // Kept here because the sink's errno is lost with the reset below.
    outOfStorage_ = outOfStorage_ || plenvik::outOfStorage(sink_->lastErrno());
    sink_->forget();
  }
  sink_.reset();
  removeQuietly(temporary_);
}

bool PartFile::outOfStorage() const {
  return outOfStorage_ || (sink_ && plenvik::outOfStorage(sink_->lastErrno()));
}

Result<bool> BatchDirectories::make(const std::filesystem::path& dir) {
  if (dir.empty()) return false;  // the current directory
  // Held while the directory is made, so that two loops asking for the same one both get true.
  // Only `dir` is recorded, not its ancestors: after "a/b" is made, "a" counts as old, which
  // merely costs a size lookup.
  std::lock_guard<std::mutex> hold(lock_);
  if (made_.contains(dir.native())) return true;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return false;
  if (Status failed = makeDirs(dir)) return *failed;
  made_.insert(dir.native());
  return true;
}

Result<bool> FileTargets::wanted(const std::filesystem::path& target) {
  const Result<bool> parentIsNew = makeParent(target);
  if (!parentIsNew) return parentIsNew.error();
  if (force_ || *parentIsNew) return true;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(target, ec);
  // A missing file sets `ec` and so is wanted, as is an empty one.
  return ec || size == 0;
}

Result<bool> FileTargets::makeParent(const std::filesystem::path& target) {
  const std::filesystem::path parent = target.parent_path();
  if (!lastParent_.empty() && parent.native() == lastParent_.native()) return lastParentIsNew_;
  const Result<bool> isNew = directories_.make(parent);
  if (!isNew) return isNew;
  lastParent_ = parent;
  lastParentIsNew_ = *isNew;
  return isNew;
}

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

Status moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to,
                     int* err) {
  if (!renameReplacing(from, to)) return std::nullopt;
  // Removes a file or an empty directory; a directory with entries stays, and the second rename
  // reports the failure.
  removeQuietly(to);
  return renameReplacing(from, to, err);
}

// Other errors, such as EACCES or EIO, leave room for another attempt.
bool lastsForGood(int err) {
  switch (err) {
    case EISDIR:
    case ENOTDIR:
    case ENOTEMPTY:
    case EEXIST:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
      return true;
    default:
      return outOfStorage(err);
  }
}

bool outOfStorage(int err) {
  switch (err) {
    case ENOSPC:
    case EROFS:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return true;
    default:
      return false;
  }
}

}  // namespace plenvik
