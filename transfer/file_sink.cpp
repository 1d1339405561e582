#include "transfer/file_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "platform/utf8_path.h"
#include "transfer/settings.h"

namespace plenvik {

FileSystem& filesOf(const ClientSettings& settings) {
  return settings.files ? *settings.files : diskFileSystem();
}

FileSink::FileSink(FileSystem& files, const std::filesystem::path& path,
                   std::atomic<uint64_t>* tally)
    : files_(files), path_(path), tally_(tally) {}

Status FileSink::open(std::span<char> buffer) {
  forget();
  int err = 0;
  Result<std::unique_ptr<WritableFile>> opened = files_.create(path_, &err);
  if (!opened) {
    lastErrno_ = err;
    failedForGood_ = lastsForGood(err);
    return opened.error();
  }
  file_ = std::move(*opened);
  buffer_ = buffer;
  buffered_ = 0;
  return std::nullopt;
}

// The file grows by whole buffers: reads are gathered until the buffer is full, and whole
// buffers' worth of a large read go to the file from where they lie, without a copy. The writes
// then start and end at the same offsets whatever the network's read sizes were.
Status FileSink::write(std::string_view bytes) {
  const size_t total = bytes.size();
  while (!bytes.empty()) {
    if (buffered_ == 0 && bytes.size() >= buffer_.size()) {
      const size_t whole = buffer_.empty() ? bytes.size() : bytes.size() - bytes.size() % buffer_.size();
      if (const int err = file_->write(bytes.substr(0, whole))) return failed("write", err);
      bytes.remove_prefix(whole);
      continue;
    }
    const size_t n = std::min(bytes.size(), buffer_.size() - buffered_);
    std::memcpy(buffer_.data() + buffered_, bytes.data(), n);
    buffered_ += n;
    bytes.remove_prefix(n);
    if (buffered_ == buffer_.size()) {
      if (Status unwritten = flush()) return unwritten;
    }
  }
  bytes_ += total;
  if (tally_) tally_->fetch_add(total, std::memory_order_relaxed);
  return std::nullopt;
}

Status FileSink::flush() {
  if (buffered_ == 0) return std::nullopt;
  const int err = file_->write(std::string_view(buffer_.data(), buffered_));
  buffered_ = 0;
  if (err) return failed("write", err);
  return std::nullopt;
}

Status FileSink::close() {
  if (!file_) return std::nullopt;  // never opened, or closed already
  Status unwritten = flush();
  const int err = file_->close();
  file_.reset();
  buffer_ = {};
  if (unwritten) return unwritten;
  if (err) return failed("close", err);
  return std::nullopt;
}

void FileSink::forget() {
  if (tally_ && bytes_ > 0) tally_->fetch_sub(bytes_, std::memory_order_relaxed);
  bytes_ = 0;
}

// A full disk shows when the buffer is flushed, in a write or in the close.
Status FileSink::failed(std::string_view call, int err) {
  lastErrno_ = err;
  failedForGood_ = lastsForGood(err);
  return systemError(call, utf8FromPath(path_), err);
}

void PartFile::aim(std::filesystem::path target) {
  sink_.reset();
  target_ = std::move(target);
  temporary_ = target_;
  temporary_ += ".part";
}

FileSink& PartFile::startAttempt() {
  outOfStorage_ = false;
  return sink_.emplace(files_, temporary_, tally_);
}

Status PartFile::commit(std::string_view url) {
  const uint64_t bytes = sink_ ? sink_->bytes() : 0;
  // The exchange has closed the file, and closing again does nothing. Should it not have, the
  // close writes what is still gathered: a body cut short never takes the target's name.
  Status placed = sink_ ? sink_->close() : Status();
  failedForGood_ = placed && sink_->failedForGood();
  outOfStorage_ = placed && plenvik::outOfStorage(sink_->lastErrno());
  sink_.reset();
  if (!placed && bytes == 0) {
    placed = Error("empty response for " + std::string(url));
  } else if (!placed) {
    int err = 0;
    placed = moveIntoPlace(files_, temporary_, target_, &err);
    failedForGood_ = placed && lastsForGood(err);
    outOfStorage_ = placed && plenvik::outOfStorage(err);
  }
  if (placed) {
    if (tally_) tally_->fetch_sub(bytes, std::memory_order_relaxed);
    files_.remove(temporary_);
  }
  return placed;
}

void PartFile::discard() {
  if (sink_) {
    outOfStorage_ = outOfStorage_ || plenvik::outOfStorage(sink_->lastErrno());
    sink_->forget();
  }
  sink_.reset();
  files_.remove(temporary_);
}

bool PartFile::outOfStorage() const {
  return outOfStorage_ || (sink_ && plenvik::outOfStorage(sink_->lastErrno()));
}

// The file side decides what an exchange that went well leaves on disk; the retry rule decides
// what follows any failure.
Settled PartFile::settle(const Status& failure, Failure kind, std::string_view url) {
  Settled settled{failure, kind, false};
  if (failure) {
    settled.outOfStorage = outOfStorage();
    discard();
  } else {
    settled.error = commit(url);
    settled.kind = commitFailedForGood() ? Failure::kPermanent : Failure::kBody;
    settled.outOfStorage = settled.error && outOfStorage();
  }
  if (settled.outOfStorage) {
    settled.error = Error(settled.error->text(), ErrorKind::kNoStorage);
    settled.kind = Failure::kPermanent;
  }
  return settled;
}

Result<bool> BatchDirectories::make(const std::filesystem::path& dir) {
  if (dir.empty()) return false;  // the current directory
  std::lock_guard<std::mutex> hold(lock_);
  if (made_.contains(dir.native())) return true;
  bool existed = false;
  if (Status failed = files_.makeDirs(dir, &existed)) return *failed;
  if (existed) return false;
  made_.insert(dir.native());
  return true;
}

Result<bool> FileTargets::wanted(const std::filesystem::path& target) {
  const Result<bool> parentIsNew = makeParent(target);
  if (!parentIsNew) return parentIsNew.error();
  if (force_ || *parentIsNew) return true;
  const std::optional<uint64_t> size = directories_.files().fileSize(target);
  return !size || *size == 0;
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

Status moveIntoPlace(FileSystem& files, const std::filesystem::path& from,
                     const std::filesystem::path& to, int* err) {
  if (!files.rename(from, to)) return std::nullopt;
  files.remove(to);
  return files.rename(from, to, err);
}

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
