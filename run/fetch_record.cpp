/*
 * Turns the text record of an earlier run into digest-sorted tables, and merges this run's lines
 * with the earlier ones into a new record. Reading goes from blocks to lines to parsed fields, and
 * lookups then search the tables by the digest of a path, since the paths themselves are not kept.
 * Writing gathers lines in a buffer under one lock, whichever thread adds them, and a write error
 * is held until finish reports it. finish comes last: it copies the earlier lines whose digests
 * were not replaced, closes the file, and only then renames it.
 */
#include "run/fetch_record.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <functional>
#include <numeric>
#include <system_error>
#include <utility>

#include "platform/fs.h"
#include "platform/radix_sort.h"
#include "platform/text.h"
#include "platform/utf8_path.h"

namespace plenvik {
namespace {

// Every record starts so, whatever the rest of its first line says.
constexpr std::string_view kRecordMark = "# plenvik record 1";
constexpr size_t kFlushBytes = size_t{1} << 16;
// Marks a file without validators in validatorsAt_. Offsets stay below half this value, so none
// can equal it.
constexpr uint32_t kNoValidators = ~uint32_t{0};

// The string fields are views into the parsed text, so a Line must not outlive that text.
struct Line {
  char kind = 0;
  uint64_t size = 0;
  std::string_view etag;
  std::string_view lastModified;
  std::string_view path;
};

// Five fields split by tabs; a path never holds one.
std::optional<Line> parseLine(std::string_view text) {
  std::string_view fields[5];
  // Cuts at the first four tabs and keeps empty fields: "f\t40\t\t\ts1.m4s" gives "f", "40", "",
  // "" and "s1.m4s".
  for (size_t i = 0; i < 4; ++i) {
    const size_t tab = text.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    fields[i] = text.substr(0, tab);
    text.remove_prefix(tab + 1);
  }
  fields[4] = text;
  const std::optional<uint64_t> size = decimalDigits(fields[1]);
  // A sixth field shows up as a tab left in the fifth, and the line is then refused whole.
  if (fields[0].size() != 1 || (fields[0][0] != 'f' && fields[0][0] != 'p') || !size ||
      fields[4].empty() || fields[4].find('\t') != std::string_view::npos)
    return std::nullopt;
  return Line{fields[0][0], *size, fields[2], fields[3], fields[4]};
}

bool isRecordHead(std::string_view line) { return line.starts_with(kRecordMark); }

// The lines of a file, read a block at a time: a record of a million files is read in a tenth
// of the time a line-by-line stream takes.
class LineReader {
 public:
  LineReader(FileSystem& files, const std::filesystem::path& file) : in_(files.openToRead(file)) {}
  explicit operator bool() const { return static_cast<bool>(in_); }
  // The next line without its end, or nothing at the end of the file; it stays valid until
  // the next call.
  std::optional<std::string_view> next() {
    for (;;) {
      const size_t end = block_.find('\n', at_);
      if (end != std::string::npos) {
        const std::string_view line = std::string_view(block_).substr(at_, end - at_);
        at_ = end + 1;
        return line;
      }
      // Set once a read brings nothing. The loop comes round once more so that text after the last
      // line break is still returned.
      if (ended_) {  // a last line without its end
        if (at_ >= block_.size()) return std::nullopt;
        const std::string_view line = std::string_view(block_).substr(at_);
        at_ = block_.size();
        return line;
      }
      // Drops the lines already given and keeps the unfinished one at the front, so a line may
      // span blocks and grow past kBlock. This shift is what ends the life of the view returned
      // before.
      block_.erase(0, at_);
      at_ = 0;
      const size_t kept = block_.size();
      block_.resize(kept + kBlock);
      const size_t got = in_ ? in_->readAt(offset_, block_.data() + kept, kBlock) : 0;
      block_.resize(kept + got);
      offset_ += got;
      ended_ = got == 0;
    }
  }

 private:
  static constexpr size_t kBlock = size_t{1} << 20;
  std::unique_ptr<ReadableFile> in_;
  std::string block_;
  size_t at_ = 0;
  uint64_t offset_ = 0;
  bool ended_ = false;
};

}  // namespace

FetchRecord FetchRecord::read(FileSystem& files, const std::filesystem::path& file,
                              bool validators) {
  FetchRecord record;
  LineReader in(files, file);
  if (!in) return record;
  const std::optional<std::string_view> head = in.next();
  // An empty file has no first line and so counts as foreign too.
  if (!head || !isRecordHead(*head)) {
    record.foreign_ = true;
    return record;
  }
  while (const std::optional<std::string_view> text = in.next()) {
    const std::optional<Line> line = parseLine(*text);
    if (!line) continue;
    const uint64_t digest = pathDigest(line->path);
    if (line->kind == 'p') {
      // The validators are copied into strings because the line's views end with the next read.
      KeptPart part{line->size, std::string(usableValidator(line->etag)),
                    std::string(usableValidator(line->lastModified))};
      // A part is of use only with a known total and a value to make the range request conditional
      // on; any other is passed over.
      if (part.total > 0 && !ifRangeValue(part).empty()) record.parts_.push_back({digest, part});
      continue;
    }
    record.files_.push_back({digest, line->size});
    if (!validators) continue;
    const std::string_view etag = usableValidator(line->etag);
    const std::string_view lastModified = usableValidator(line->lastModified);
    // Every file gets an entry here, even one without validators, so that validatorsAt_ stays
    // parallel to files_. The cap keeps offsets within 32 bits; files past it keep their size and
    // lose only their validators.
    if ((etag.empty() && lastModified.empty()) || record.validators_.size() >= kNoValidators / 2) {
      record.validatorsAt_.push_back(kNoValidators);
      continue;
    }
    // The offset is taken before appending. With an ETag of 4 characters and a Last-Modified of
    // 29, the first entry starts at 0 and takes 35 bytes with its tab and line break, so the next
    // starts at 35.
    record.validatorsAt_.push_back(static_cast<uint32_t>(record.validators_.size()));
    record.validators_.append(etag).append(1, '\t').append(lastModified).append(1, '\n');
  }
  const auto byDigest = [](const auto& a, const auto& b) { return a.digest < b.digest; };
  std::sort(record.parts_.begin(), record.parts_.end(), byDigest);
  if (!validators) {
    sortByKeyInParts(record.files_.data(), record.files_.data() + record.files_.size(),
                     [](const File& f) { return f.digest; }, byDigest);
    return record;
  }
  // Two parallel arrays must move together, so their indices are sorted instead: digests 30, 10,
  // 20 give the order 1, 2, 0, and both arrays are rebuilt from it.
  std::vector<uint32_t> order(record.files_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return record.files_[a].digest < record.files_[b].digest;
  });
  std::vector<File> sorted(order.size());
  std::vector<uint32_t> at(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    sorted[i] = record.files_[order[i]];
    at[i] = record.validatorsAt_[order[i]];
  }
  record.files_ = std::move(sorted);
  record.validatorsAt_ = std::move(at);
  return record;
}

const FetchRecord::File* FetchRecord::find(std::string_view local) const {
  if (files_.empty()) return nullptr;
  const uint64_t digest = pathDigest(local);
  const auto it = std::lower_bound(files_.begin(), files_.end(), digest,
                                   [](const File& f, uint64_t d) { return f.digest < d; });
  // The search stops at the first digest not below the one sought, so equality must still be
  // checked: among 10, 20 and 30, a search for 15 stops at 20 and finds nothing.
  return it != files_.end() && it->digest == digest ? &*it : nullptr;
}

std::optional<uint64_t> FetchRecord::size(std::string_view local) const {
  const File* file = find(local);
  if (!file) return std::nullopt;
  return file->size;
}

FetchRecord::Validators FetchRecord::validators(std::string_view local) const {
  const File* file = find(local);
  if (!file || validatorsAt_.empty()) return {};
  // find returns a pointer into files_, so its distance from the start is the index in
  // validatorsAt_.
  const uint32_t at = validatorsAt_[static_cast<size_t>(file - files_.data())];
  if (at == kNoValidators) return {};
  const std::string_view both = std::string_view(validators_).substr(at);
  const size_t tab = both.find('\t');
  const size_t end = both.find('\n');
  // Both views point into validators_ and last only as long as the record. With the tab at 4 and
  // the line break at 34, the second view starts at 5 and takes 29 characters.
  return {both.substr(0, tab), both.substr(tab + 1, end - tab - 1)};
}

std::optional<KeptPart> FetchRecord::part(std::string_view local) const {
  if (parts_.empty()) return std::nullopt;
  const uint64_t digest = pathDigest(local);
  const auto it = std::lower_bound(parts_.begin(), parts_.end(), digest,
                                   [](const Part& p, uint64_t d) { return p.digest < d; });
  if (it == parts_.end() || it->digest != digest) return std::nullopt;
  return it->part;
}

std::optional<uint64_t> recordFileSize(FileSystem& files, const std::filesystem::path& file) {
  const std::unique_ptr<ReadableFile> in = files.openToRead(file);
  std::string head(kRecordMark.size(), '\0');
  // A file shorter than the mark gives a short read and is no record.
  if (!in || in->readAt(0, head.data(), head.size()) != head.size() || !isRecordHead(head))
    return std::nullopt;
  return files.fileSize(file);
}

RecordWriter::RecordWriter(FileSystem& files, std::filesystem::path file)
    : files_(files), file_(std::move(file)) {
  temporary_ = file_;
  temporary_ += ".part";
}

RecordWriter::~RecordWriter() {
  // Still set only when neither finish nor abandon has ended the writing; after a successful
  // finish there is nothing left to remove.
  if (!started_) return;
  if (out_) (void)out_->close();
  files_.remove(temporary_);
}

void RecordWriter::fileInPlace(std::string_view local, uint64_t size, std::string_view etag,
                               std::string_view lastModified) {
  add('f', local, size, etag, lastModified);
}

void RecordWriter::partKept(std::string_view local, const KeptPart& part) {
  add('p', local, part.total, part.etag, part.lastModified);
}

// Writes no line and creates no file; the digest alone makes finish leave out the earlier line.
void RecordWriter::forget(std::string_view local) {
  std::lock_guard<std::mutex> hold(lock_);
  replaced_.push_back(pathDigest(local));
}

void RecordWriter::add(char kind, std::string_view local, uint64_t size, std::string_view etag,
                       std::string_view lastModified) {
  // The layout gives no path a control character; a validator holding one is dropped before.
  if (local.empty() || std::any_of(local.begin(), local.end(), [](char c) {
        // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 names, would
        // otherwise compare as negative and be refused. A tab or line break in a path would split
        // its line wrongly.
        return static_cast<unsigned char>(c) < 0x20;
      }))
    return;
  std::lock_guard<std::mutex> hold(lock_);
  replaced_.push_back(pathDigest(local));
  if (failed_) return;
  // The file is created with the first line, so a run that adds none leaves no ".part" file
  // behind. started_ is set before the attempt, so a failed creation is cleaned up as well.
  if (!started_) {
    started_ = true;
    Result<std::unique_ptr<WritableFile>> opened = files_.create(temporary_);
    if (!opened) {
      failed_ = opened.error();
      return;
    }
    out_ = std::move(*opened);
    buffer_ = kRecordHead;
  }
  buffer_ += kind;
  buffer_ += '\t';
  // The largest 64-bit size has 20 digits, so the conversion always fits.
  char digits[24];
  buffer_.append(digits, std::to_chars(digits, digits + sizeof digits, size).ptr);
  buffer_ += '\t';
  buffer_ += etag;
  buffer_ += '\t';
  buffer_ += lastModified;
  buffer_ += '\t';
  buffer_ += local;
  buffer_ += '\n';
  if (buffer_.size() >= kFlushBytes) failed_ = flush();
}

void RecordWriter::abandon() {
  std::lock_guard<std::mutex> hold(lock_);
  // Set even when nothing was started, so that a later add returns before it creates the file.
  failed_ = Error("no record is kept");
  if (!started_) return;
  started_ = false;
  if (out_) (void)out_->close();
  files_.remove(temporary_);
}

// The caller holds lock_. The buffer is emptied even when the write fails, as both callers then
// stop writing.
Status RecordWriter::flush() {
  if (buffer_.empty()) return std::nullopt;
  const int err = out_->write(buffer_);
  buffer_.clear();
  if (err) return systemError("write", utf8FromPath(temporary_), err);
  return std::nullopt;
}

Status RecordWriter::finish(const FetchRecord& earlier) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!started_ && replaced_.empty()) return std::nullopt;  // nothing changes
  // Every failure leaves through here, before the rename has taken effect, so the earlier record
  // stays as it was.
  const auto giveUp = [&](Error error) -> Status {
    if (out_) (void)out_->close();
    files_.remove(temporary_);
    started_ = false;
    return error;
  };
  if (earlier.foreign()) {
    return giveUp(Error(utf8FromPath(file_) +
                        " is a file of the copy, not a record: no record of this run is kept"));
  }
  if (failed_) return giveUp(*failed_);
  // Reached when paths were only forgotten: the record must still be rewritten without their
  // lines.
  if (!started_) {
    started_ = true;
    Result<std::unique_ptr<WritableFile>> opened = files_.create(temporary_);
    if (!opened) return giveUp(opened.error());
    out_ = std::move(*opened);
    buffer_ = kRecordHead;
  }
  sortByKeyInParts(replaced_.data(), replaced_.data() + replaced_.size(), std::identity(),
                   std::less<>());
  {
    // The earlier file is read again because FetchRecord holds digests, not the text of the lines.
    // The enclosing block closes the reader before the rename replaces that file.
    LineReader in(files_, file_);
    // A line read stays valid only until the next is read.
    const std::optional<std::string_view> head = in ? in.next() : std::nullopt;
    const bool isRecord = head && isRecordHead(*head);
    while (isRecord) {
      const std::optional<std::string_view> text = in.next();
      if (!text) break;
      const std::optional<Line> line = parseLine(*text);
      // With earlier lines for a, b and c, a run that added b and forgot c writes its own b, then
      // copies a. Lines that do not parse are dropped here.
      if (!line || std::binary_search(replaced_.begin(), replaced_.end(), pathDigest(line->path)))
        continue;
      buffer_.append(*text).append(1, '\n');
      if (buffer_.size() >= kFlushBytes) {
        if (Status failed = flush()) return giveUp(*failed);
      }
    }
  }
  if (Status failed = flush()) return giveUp(*failed);
  // Closing comes before the rename, so an error reported only at close still keeps the new file
  // from taking the record's place.
  if (const int err = out_->close()) return giveUp(systemError("close", utf8FromPath(temporary_), err));
  out_.reset();
  started_ = false;
  if (Status failed = files_.rename(temporary_, file_)) return giveUp(*failed);
  replaced_.clear();
  return std::nullopt;
}

}  // namespace plenvik
