#include "transfer/file_rules.h"

#include <array>

#include "platform/civil_time.h"
#include "platform/text.h"

namespace plenvik {
namespace {

// The boxes a DASH file (an initialization or media segment, a whole file) may start with.
constexpr std::array<std::string_view, 14> kFirstBoxTypes = {
    "ftyp", "styp", "sidx", "ssix", "moov", "moof", "mdat",
    "emsg", "prft", "free", "skip", "meta", "uuid", "pdin"};

// More top-level boxes than this (a two-hour file of one-second fragments has about 7,200) and
// the file is not judged: reading them would cost more than the check is worth.
constexpr size_t kMaxBoxes = size_t{1} << 16;

uint64_t bigEndian(const char* bytes, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

bool printableType(std::string_view type) {
  for (const char c : type) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

bool firstBoxType(std::string_view type) {
  for (const std::string_view known : kFirstBoxTypes) {
    if (type == known) return true;
  }
  return false;
}


// A Last-Modified date is a strong validator only when the response's Date is at least a second
// later: a file changed twice within one second has the same date both times.
bool strongDate(std::string_view lastModified, std::string_view date) {
  const std::optional<double> modified = parseHttpDate(lastModified);
  const std::optional<double> sent = parseHttpDate(date);
  return modified && sent && *sent >= *modified + 1;
}

}  // namespace

Boxes topLevelBoxes(uint64_t size, const ReadAt& read) {
  uint64_t at = 0;
  for (size_t n = 0; n < kMaxBoxes; ++n) {
    if (at == size) return n == 0 ? Boxes::kNotIsoBmff : Boxes::kWhole;
    const uint64_t left = size - at;
    char head[16];
    const size_t want = left < sizeof head ? static_cast<size_t>(left) : sizeof head;
    if (read(at, head, want) < want) return Boxes::kNotIsoBmff;  // unreadable: not judged
    if (left < 8) return n == 0 ? Boxes::kNotIsoBmff : Boxes::kRunPastEnd;
    const std::string_view type(head + 4, 4);
    if (n == 0 ? !firstBoxType(type) : !printableType(type)) return Boxes::kNotIsoBmff;
    uint64_t boxSize = bigEndian(head, 4);
    uint64_t headerSize = 8;
    if (boxSize == 0) return Boxes::kWhole;  // the last box, running to the end of the file
    if (boxSize == 1) {                      // the size follows in 64 bits
      if (left < 16) return Boxes::kRunPastEnd;
      boxSize = bigEndian(head + 8, 8);
      headerSize = 16;
    }
    if (boxSize < headerSize) return Boxes::kNotIsoBmff;
    if (boxSize > left) return Boxes::kRunPastEnd;
    at += boxSize;
  }
  return Boxes::kWhole;
}

Found judgePresentFile(std::optional<uint64_t> size, std::optional<uint64_t> recorded,
                       const std::function<Boxes()>& boxes) {
  if (!size || *size == 0) return Found::kAbsent;
  if (recorded) return *size == *recorded ? Found::kWhole : Found::kCut;
  if (boxes && boxes() == Boxes::kRunPastEnd) return Found::kCut;
  return Found::kWhole;
}

std::string_view usableValidator(std::string_view value) {
  if (value.size() > kMaxValidatorBytes) return {};
  for (const char c : value) {
    if (c < 0x20 || c > 0x7e) return {};
  }
  return value;
}

std::optional<KeptPart> resumablePart(const ResponseHead& head, uint64_t bytes) {
  if (head.status != 200 || !head.acceptsRanges || head.encoded || !head.contentLength)
    return std::nullopt;
  if (bytes < kResumableBytes || bytes >= *head.contentLength) return std::nullopt;
  KeptPart part;
  part.total = *head.contentLength;
  if (!head.etag.empty() && !head.etag.starts_with("W/")) {
    part.etag = head.etag;
  } else if (!head.lastModified.empty() && strongDate(head.lastModified, head.date)) {
    part.lastModified = head.lastModified;
  } else {
    return std::nullopt;  // If-Range takes no weak validator
  }
  return part;
}

std::string_view ifRangeValue(const KeptPart& part) {
  return part.etag.empty() ? std::string_view(part.lastModified) : std::string_view(part.etag);
}

RangeAnswer answerToResume(const KeptPart& part, uint64_t from, const ResponseHead& head) {
  if (head.status == 200) return RangeAnswer::kWhole;
  if (head.status != 206 || head.encoded) return RangeAnswer::kMismatch;
  const std::optional<ContentRange> range = parseContentRange(head.contentRange);
  if (!range || !range->first || !range->last || !range->total) return RangeAnswer::kMismatch;
  if (*range->first != from || *range->total != part.total || *range->last + 1 != part.total)
    return RangeAnswer::kMismatch;
  // The server compared the validator already; one that ignores If-Range shows it here.
  if (!part.etag.empty()) {
    if (!head.etag.empty() && head.etag != part.etag) return RangeAnswer::kMismatch;
  } else if (!head.lastModified.empty() && head.lastModified != part.lastModified) {
    return RangeAnswer::kMismatch;
  }
  return RangeAnswer::kAppend;
}

std::optional<ContentRange> parseContentRange(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (!startsWithIgnoringAsciiCase(text, kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view span = text.substr(0, slash);
  const std::string_view total = text.substr(slash + 1);
  ContentRange range;
  if (total != "*") {
    range.total = decimalDigits(total);
    if (!range.total) return std::nullopt;
  }
  if (span == "*") return range.total ? std::optional<ContentRange>(range) : std::nullopt;
  const size_t dash = span.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  range.first = decimalDigits(span.substr(0, dash));
  range.last = decimalDigits(span.substr(dash + 1));
  if (!range.first || !range.last || *range.last < *range.first) return std::nullopt;
  if (range.total && *range.last >= *range.total) return std::nullopt;
  return range;
}

}  // namespace plenvik
