// The decisions of the file side, kept pure so that tables can test them: what a file found at
// a target is worth (its size against the record of the run that fetched it, else its ISO-BMFF
// boxes), whether a temporary file cut short can be resumed, and whether a server's answer to
// a range request continues it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plenvik {

// What a file found at a target is, before anything is fetched.
enum class Found {
  kAbsent,  // no file, an empty one, or one whose size cannot be read
  kWhole,   // taken as it is: the size recorded with it, or no record and nothing says it is cut
  kCut,     // not what was fetched: another size than recorded, or ISO-BMFF boxes cut short
};

// What the top-level boxes of a file say.
enum class Boxes {
  kNotIsoBmff,  // it does not start as an ISO-BMFF file, or a later box makes no sense: not judged
  kWhole,       // the boxes end at the file's end (or the last one runs to it by definition)
  kRunPastEnd,  // a box (or its header) goes on past the file's end: the file was cut
};

// Reads up to `n` bytes at `offset` into `out`; returns how many it read.
using ReadAt = std::function<size_t(uint64_t offset, char* out, size_t n)>;

// The top-level boxes of a file of `size` bytes. The first box must be one a DASH file starts
// with (ftyp, styp, sidx, moov, moof, ...); every later one needs a readable type and a size
// that makes sense. A file with more boxes than anyone writes is not judged.
Boxes topLevelBoxes(uint64_t size, const ReadAt& read);

// The file found at a target, of `size` bytes (nothing: none, or its size cannot be read).
// With a `recorded` size, the size alone decides, whatever the boxes say: the run that fetched
// the file took the body as the server sent it. Without one (a copy older than the record, a
// file put there by hand) it is taken as it is unless `boxes`, when given, says it was cut.
Found judgePresentFile(std::optional<uint64_t> size, std::optional<uint64_t> recorded,
                       const std::function<Boxes()>& boxes);

// A response's head as the file side needs it.
struct ResponseHead {
  int status = 0;
  std::string etag;          // as sent, quotes and weak prefix included; empty: none
  std::string lastModified;  // as sent; empty: none
  std::string date;          // as sent; empty: none
  std::string contentRange;  // as sent; empty: none
  bool acceptsRanges = false;  // Accept-Ranges names "bytes"
  bool encoded = false;        // a Content-Encoding other than identity
  std::optional<uint64_t> contentLength;
};

// A validator a file can be stored with: printable, not longer than this. A server that sends
// anything else gets its file recorded without one.
inline constexpr size_t kMaxValidatorBytes = 256;
// `value` if it can stand in the record as a validator, else empty.
std::string_view usableValidator(std::string_view value);

// A temporary file cut short that a later attempt or run may continue.
struct KeptPart {
  uint64_t total = 0;        // the whole body's size
  std::string etag;          // a strong ETag, or empty
  std::string lastModified;  // used when there is no ETag: a date that is a strong validator
};

// What is kept of a body cut short is worth resuming from this size on.
inline constexpr uint64_t kResumableBytes = uint64_t{1} << 20;

// The part left by a body cut short after `bytes` bytes, fed by the response `head` (a 200, or
// a 206 that continued a part): resumable when it holds at least kResumableBytes and less than
// the whole, the server takes ranges (it said Accept-Ranges: bytes, or answered one), the body
// is sent as it is stored (no content coding) and it came with a strong validator for If-Range.
std::optional<KeptPart> resumablePart(const ResponseHead& head, uint64_t bytes);

// The value of the If-Range header that asks for the rest of `part`.
std::string_view ifRangeValue(const KeptPart& part);

// What an answer to "the rest of `part`, from byte `from`" is.
enum class RangeAnswer {
  kAppend,    // a 206 for exactly that rest of the same representation
  kWhole,     // a 200: the whole body (it changed, or the server ignores ranges); start over
  kMismatch,  // anything else (another range, size, coding or validator): ask again for all
};
RangeAnswer answerToResume(const KeptPart& part, uint64_t from, const ResponseHead& head);

// "bytes first-last/total" (total may be "*"), or "bytes */total" (an unsatisfied range).
struct ContentRange {
  std::optional<uint64_t> first;
  std::optional<uint64_t> last;
  std::optional<uint64_t> total;
};
std::optional<ContentRange> parseContentRange(std::string_view text);

}  // namespace plenvik
