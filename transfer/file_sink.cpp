#include "transfer/file_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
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
                   std::atomic<uint64_t>* tally, Ask ask, const KeptPart* rest, uint64_t from)
    : files_(files), path_(path), tally_(tally), ask_(ask), rest_(rest), from_(from) {}

// What the response's head says becomes of the body: nothing written (not modified, a size
// given), the rest of the kept part after it, or a whole body from the start.
Status FileSink::open(std::span<char> buffer) {
  forget();
  buffer_ = buffer;
  buffered_ = 0;
  answer_ = Answer::kNone;
  if (ask_ == Ask::kIfChanged && head_.status == 304) {
    answer_ = Answer::kNotModified;
    return std::nullopt;
  }
  if (ask_ == Ask::kSize && head_.status == 206) {
    answer_ = Answer::kSizeGiven;
    return std::nullopt;
  }
  bool append = false;
  if (rest_) {
    switch (answerToResume(*rest_, from_, head_)) {
      case RangeAnswer::kAppend:
        append = true;
        break;
      case RangeAnswer::kWhole:
        break;
      case RangeAnswer::kMismatch:
        answer_ = Answer::kRefused;
        return Error("the answer to the range request does not continue the part kept");
    }
  }
  int err = 0;
  Result<std::unique_ptr<WritableFile>> opened =
      append ? files_.continueAfter(path_, from_, &err) : files_.create(path_, &err);
  if (!opened) {
    lastErrno_ = err;
    failedForGood_ = lastsForGood(err);
    return opened.error();
  }
  file_ = std::move(*opened);
  answer_ = append ? Answer::kAppended : Answer::kStored;
  return std::nullopt;
}

// The file grows by whole buffers: reads are gathered until the buffer is full, and whole
// buffers' worth of a large read go to the file from where they lie, without a copy. The writes
// then start and end at the same offsets whatever the network's read sizes were.
Status FileSink::write(std::string_view bytes) {
  if (answer_ != Answer::kStored && answer_ != Answer::kAppended) return std::nullopt;  // not kept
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
  kept_.reset();
  keptBytes_ = 0;
  tallied_ = 0;
  answer_ = Answer::kNone;
  head_ = ResponseHead{};
  committed_ = 0;
  appending_ = false;
  resumed_ = false;
}

void PartFile::resumeFrom(const KeptPart& part) {
  const std::optional<uint64_t> size = files_.fileSize(temporary_);
  if (!size || *size < kResumableBytes || *size >= part.total) return;
  kept_ = part;
  keptBytes_ = *size;
  tallied_ = 0;  // an earlier run's bytes
}

FileSink& PartFile::startAttempt(Ask ask) {
  outOfStorage_ = false;
  answer_ = Answer::kNone;
  appending_ = kept_ && ask == Ask::kBody;
  return sink_.emplace(files_, temporary_, tally_, ask, appending_ ? &*kept_ : nullptr, keptBytes_);
}

std::vector<std::string> PartFile::requestLines(Ask ask, std::string_view etag,
                                                std::string_view lastModified) const {
  std::vector<std::string> lines;
  switch (ask) {
    case Ask::kBody:
      if (kept_) {
        lines.push_back("Range: bytes=" + std::to_string(keptBytes_) + "-");
        lines.push_back("If-Range: " + std::string(ifRangeValue(*kept_)));
      }
      break;
    case Ask::kIfChanged:
      if (!etag.empty()) lines.push_back("If-None-Match: " + std::string(etag));
      if (!lastModified.empty()) lines.push_back("If-Modified-Since: " + std::string(lastModified));
      break;
    case Ask::kSize:
      lines.emplace_back("Range: bytes=0-0");
      break;
  }
  return lines;
}

// Takes over what the attempt's sink learnt. A whole body that started over, or an answer that
// does not continue the part, leaves nothing of the kept part.
void PartFile::takeAnswer() {
  if (!sink_) return;
  answer_ = sink_->answer();
  head_ = sink_->takeHead();
  if (appending_ && (answer_ == Answer::kStored || answer_ == Answer::kRefused)) dropKept();
  appending_ = false;
}

void PartFile::dropKept() {
  if (tally_ && tallied_ > 0) tally_->fetch_sub(tallied_, std::memory_order_relaxed);
  kept_.reset();
  keptBytes_ = 0;
  tallied_ = 0;
}

Status PartFile::commit(std::string_view url) {
  const bool appended = sink_ && sink_->answer() == Answer::kAppended;
  const uint64_t before = appended ? keptBytes_ : 0;
  takeAnswer();
  const uint64_t bytes = sink_ ? sink_->bytes() : 0;
  const uint64_t whole = before + bytes;
  // The exchange has closed the file, and closing again does nothing. Should it not have, the
  // close writes what is still gathered: a body cut short never takes the target's name.
  Status placed = sink_ ? sink_->close() : Status();
  failedForGood_ = placed && sink_->failedForGood();
  outOfStorage_ = placed && plenvik::outOfStorage(sink_->lastErrno());
  sink_.reset();
  const bool body = answer_ == Answer::kStored || answer_ == Answer::kAppended;
  if (!placed && (!body || whole == 0)) {
    placed = Error("empty response for " + std::string(url));
  } else if (!placed && appended && whole != kept_->total) {
    placed = Error("the body of " + std::string(url) + " ends after " + std::to_string(whole) +
                   " bytes, not after the " + std::to_string(kept_->total) + " its server gave");
  } else if (!placed) {
    int err = 0;
    placed = moveIntoPlace(files_, temporary_, target_, &err);
    failedForGood_ = placed && lastsForGood(err);
    outOfStorage_ = placed && plenvik::outOfStorage(err);
  }
  if (placed) {
    if (tally_) tally_->fetch_sub(bytes, std::memory_order_relaxed);
    files_.remove(temporary_);
  } else {
    committed_ = whole;
    resumed_ = appended;
    tallied_ = 0;  // in place now: the bytes stay counted
  }
  dropKept();
  return placed;
}

void PartFile::discard() {
  const bool appended = sink_ && sink_->answer() == Answer::kAppended;
  takeAnswer();
  if (sink_) {
    (void)sink_->close();  // the exchange closed it already; closing again does nothing
    const int err = sink_->lastErrno();
    outOfStorage_ = outOfStorage_ || plenvik::outOfStorage(err);
    const uint64_t bytes = sink_->bytes();
    // Bytes that reached the file whole are worth keeping; after a failure of the file's own,
    // what it holds is not known.
    if (err == 0 && appended) {
      keptBytes_ += bytes;
      tallied_ += bytes;
      sink_.reset();
      return;
    }
    if (err == 0 && answer_ == Answer::kStored) {
      kept_ = resumablePart(head_, bytes);
      if (kept_) {
        keptBytes_ = bytes;
        tallied_ = bytes;
        sink_.reset();
        return;
      }
    }
    if (err == 0 && answer_ == Answer::kNone && kept_) {  // nothing came: the part stays
      sink_.reset();
      return;
    }
    sink_->forget();
  }
  sink_.reset();
  dropKept();
  files_.remove(temporary_);
}

std::optional<KeptPart> PartFile::finish(bool keep) {
  sink_.reset();
  if (!kept_) return std::nullopt;
  if (keep) return kept_;
  dropKept();
  files_.remove(temporary_);
  return std::nullopt;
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
    if (answer() == Answer::kRefused) settled.kind = Failure::kBody;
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

Result<FoundFile> FileTargets::judge(const std::filesystem::path& target,
                                     std::optional<uint64_t> recorded, bool judgeBoxes) {
  const Result<bool> parentIsNew = makeParent(target);
  if (!parentIsNew) return parentIsNew.error();
  if (*parentIsNew) return FoundFile{};
  FileSystem& files = directories_.files();
  const std::optional<uint64_t> present = files.fileSize(target);
  std::function<Boxes()> boxes;
  if (judgeBoxes && present) boxes = [&] { return boxesOf(files, target, *present); };
  return FoundFile{judgePresentFile(present, recorded, boxes), present.value_or(0)};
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

Boxes boxesOf(FileSystem& files, const std::filesystem::path& path, uint64_t size) {
  const std::unique_ptr<ReadableFile> file = files.openToRead(path);
  if (!file) return Boxes::kNotIsoBmff;
  return topLevelBoxes(size, [&](uint64_t offset, char* out, size_t n) {
    return file->readAt(offset, out, n);
  });
}

Status moveIntoPlace(FileSystem& files, const std::filesystem::path& from,
                     const std::filesystem::path& to, int* err) {
  if (!files.rename(from, to)) return std::nullopt;
  files.remove(to);
  return files.rename(from, to, err);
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
