// What the file side reads from servers and from the disk: a file's top-level ISO-BMFF boxes, a
// Content-Range, the answer to a range request, and the record of fetched files.
//
// Input: any bytes. Taken whole as a file whose boxes are walked and as a record file; its first
// line is a Content-Range, its second an ETag.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "platform/file_system.h"
#include "platform/fs.h"
#include "run/fetch_record.h"
#include "transfer/file_rules.h"

namespace plenvik::fuzz {
namespace {

// Walks the input twice as if it were a file, through a callback that serves bytes from memory and
// aborts on a request outside them.
void checkBoxes(std::string_view file) {
  size_t reads = 0;
  const auto read = [&](uint64_t offset, char* out, size_t n) -> size_t {
    ++reads;
    // Testing the offset first keeps the subtraction from wrapping, and comparing n with the
    // remainder avoids an overflow in offset + n. An offset equal to the size fails even when n is
    // 0.
    check(offset < file.size() && n <= file.size() - offset, "a read past the file's end", {file});
    std::memcpy(out, file.data() + offset, n);
    return n;
  };
  const Boxes boxes = topLevelBoxes(file.size(), read);
  // Must stay ahead of the second walk, which adds to the same counter. The bound is 65536 + 1
  // reads.
  check(reads <= (size_t{1} << 16) + 1, "more reads than the box limit", {file});
  check(topLevelBoxes(file.size(), read) == boxes, "the walk is not repeatable", {file});
}

// Text that does not parse ends the check; a parsed range must be consistent, survive being
// written out and parsed again, and then drives the two resume decisions.
void checkRange(std::string_view text, std::string_view etag) {
  const std::optional<ContentRange> range = parseContentRange(text);
  if (!range) return;
  check(range->total || range->first, "a range with neither span nor size", {text});
  if (range->first) {
    check(range->last && *range->first <= *range->last, "a span that ends before it starts", {text});
    if (range->total) check(*range->last < *range->total, "a span past the size", {text});
  }
  std::string again = "bytes ";
  again += range->first ? std::to_string(*range->first) + "-" + std::to_string(*range->last) : "*";
  again += "/" + (range->total ? std::to_string(*range->total) : std::string("*"));
  const std::optional<ContentRange> reread = parseContentRange(again);
  check(reread && reread->first == range->first && reread->last == range->last &&
            reread->total == range->total,
        "a range does not read back", {text, again});

  if (!range->first || !range->total) return;
  ResponseHead head;
  head.status = 206;
  head.contentRange = std::string(text);
  head.etag = std::string(etag);
  // The kept part takes its total from the range, and the offset is the range's own start, so the
  // end and the ETag are what remain to be judged. For "bytes 5-9/10" an append may follow, since
  // 9 + 1 is 10; for "bytes 5-7/10" it must not.
  const KeptPart part{*range->total, "\"p\"", ""};
  if (answerToResume(part, *range->first, head) == RangeAnswer::kAppend) {
    check(*range->last + 1 == part.total, "an append that does not reach the end", {text});
    // An answer without an ETag may still be appended; one that has an ETag must match exactly.
    check(etag.empty() || etag == part.etag, "an append of another representation", {text, etag});
  }
  ResponseHead whole;
  whole.status = 200;
  whole.acceptsRanges = true;
  whole.etag = std::string(etag);
  whole.contentLength = *range->total;
  if (const std::optional<KeptPart> kept = resumablePart(whole, *range->first)) {
    check(*range->first >= kResumableBytes && *range->first < kept->total, "a part not worth resuming", {text});
    // If-Range needs a strong validator, and the W/ prefix marks a weak ETag.
    check(!ifRangeValue(*kept).empty() && !ifRangeValue(*kept).starts_with("W/"),
          "a part without a strong validator", {etag});
  }
}

void checkRecord(std::string_view text) {
  // The process id in the name keeps fuzzing processes that run side by side from overwriting each
  // other's record.
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("plenvik-record-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / std::string(kRecordName);
  // A failed write says nothing about the input, so it is not reported as a broken invariant.
  if (Status failed = writeWholeFile(file, text)) return;
  FileSystem& files = diskFileSystem();
  const FetchRecord plain = FetchRecord::read(files, file, false);
  const FetchRecord full = FetchRecord::read(files, file, true);
  check(plain.files() == full.files() && plain.foreign() == full.foreign(),
        "validators change what is read", {text});
  // Every line a record holds reads back from a record written anew with it.
  RecordWriter writer(files, dir / "again.txt");
  // The paths are views into text, which outlives them. A repeated path does no harm, because its
  // size comes from the same lookup each time.
  std::vector<std::pair<std::string_view, uint64_t>> written;
  size_t lines = 0;
  // Starts after the first line break, so the first line is never taken as an entry. On a last
  // line without a break, the length computed from npos is huge and substr cuts it at the end. At
  // most 64 entries are rewritten.
  for (size_t at = text.find('\n'); at != std::string_view::npos && lines < 64;
       at = text.find('\n', at + 1)) {
    const std::string_view line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    if (!line.starts_with("f\t")) continue;
    const size_t last = line.rfind('\t');
    const std::string_view path = line.substr(last + 1);
    const std::optional<uint64_t> size = full.size(path);
    if (!size) continue;
    const FetchRecord::Validators known = full.validators(path);
    // Filtering a validator that was already read must leave it unchanged.
    check(known.etag == usableValidator(known.etag) &&
              known.lastModified == usableValidator(known.lastModified),
          "a validator that is not usable", {line});
    writer.fileInPlace(path, *size, known.etag, known.lastModified);
    // The writer leaves out a path with a control character, which no place of the copy has.
    const bool plain = std::none_of(path.begin(), path.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (plain) written.emplace_back(path, *size);
    ++lines;
  }
  if (writer.finish(FetchRecord{})) return;
  const FetchRecord again = FetchRecord::read(files, dir / "again.txt", true);
  // Only a record to which no readable path was written may come back as foreign.
  check(!again.foreign() || written.empty(), "a record written is not read as one", {text});
  for (const auto& [path, size] : written)
    check(again.size(path) == size, "a line does not read back", {text, path});
  std::filesystem::remove(dir / "again.txt");
}

}  // namespace
}  // namespace plenvik::fuzz

// Gives the same bytes to all three checks, so one input can exercise each reader. For "bytes
// 0-4/10", a line break and "p", the first line becomes the range and the second the ETag. Without
// a line break the whole input is the range and the ETag stays empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plenvik::fuzz;
  const std::string_view input = asText(data, size);
  checkBoxes(input);
  const size_t first = input.find('\n');
  const std::string_view range = input.substr(0, first);
  std::string_view etag;
  if (first != std::string_view::npos) {
    etag = input.substr(first + 1);
    etag = etag.substr(0, etag.find('\n'));
  }
  checkRange(range, etag);
  checkRecord(input);
  return 0;
}
