// The file side's decisions on tables: which present files are fetched again, which bodies cut
// short are resumed, and which answers to a range request continue them.
#include "transfer/file_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace plenvik {
namespace {

// A top-level box: a 32-bit size (the whole box, or `claimed` when given), the type, a body.
std::string box(std::string_view type, size_t body, std::optional<uint32_t> claimed = {}) {
  // By default the header tells the truth: box("ftyp", 16) claims 24 bytes, its 8-byte header plus
  // the body. `claimed` replaces only the number written, not the bytes that follow, so a header
  // can disagree with its body: 0 for a box that runs to the end, 4 for one smaller than its own
  // header.
  const uint32_t size = claimed.value_or(static_cast<uint32_t>(8 + body));
  std::string out;
  // Most significant byte first, the order in which topLevelBoxes reads sizes: 24 becomes 00 00 00
  // 18.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  out += type;
  out += std::string(body, 'x');
  return out;
}

// A box whose size is given in the 64-bit field.
std::string largeBox(std::string_view type, uint64_t size, size_t body) {
  // The explicit length 4 is needed because the literal starts with a zero byte, which would
  // otherwise end the string at once. A 32-bit size of 1 says that the real size follows the type
  // in 64 bits.
  std::string out = std::string("\0\0\0\1", 4) + std::string(type);
  // `size` counts the 16 header bytes too, so a truthful box with 64 bytes of body passes 16 + 64.
  // It is written apart from `body`, so a size of 1 << 40 can be claimed without making such a
  // file.
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  return out + std::string(body, 'x');
}

// Plays the file on disk: the string's length is the file size, and the lambda keeps the ReadAt
// contract by returning fewer bytes than asked near the end.
Boxes boxesOf(const std::string& file) {
  return topLevelBoxes(file.size(), [&](uint64_t offset, char* out, size_t n) -> size_t {
    // Must come before the subtraction below, which would wrap around for an offset past the end.
    if (offset >= file.size()) return 0;
    const size_t got = std::min(n, file.size() - static_cast<size_t>(offset));
    std::memcpy(out, file.data() + offset, got);
    return got;
  });
}

TEST(FileRulesTest, TopLevelBoxes) {
  // 24 + 708 = 732 bytes; the cases below cut this string short or add to it.
  const std::string init = box("ftyp", 16) + box("moov", 700);
  // The boxes take 20, 48, 308 and 5008 bytes, 5384 in all. Without its last byte the file has
  // 5007 left where the mdat claims 5008, and that one byte is enough for kRunPastEnd.
  const std::string media = box("styp", 12) + box("sidx", 40) + box("moof", 300) + box("mdat", 5000);
  struct Case {
    const char* what;
    std::string file;
    Boxes expected;
  } cases[] = {
      {"an initialization segment", init, Boxes::kWhole},
      {"a media segment", media, Boxes::kWhole},
      {"a media segment cut inside its mdat", media.substr(0, media.size() - 1), Boxes::kRunPastEnd},
      {"cut inside a box header", media.substr(0, 12 + 8 + 40 + 5), Boxes::kRunPastEnd},
      {"cut after the first box's header", init.substr(0, 10), Boxes::kRunPastEnd},
      {"a last box that runs to the end", box("styp", 4) + box("mdat", 100, 0u), Boxes::kWhole},
      {"a 64-bit size", box("ftyp", 8) + largeBox("mdat", 16 + 64, 64), Boxes::kWhole},
      {"a 64-bit size past the end", box("ftyp", 8) + largeBox("mdat", uint64_t{1} << 40, 64),
       Boxes::kRunPastEnd},
      {"a 64-bit header cut short", box("ftyp", 8) + std::string("\0\0\0\1mdat\0\0", 10),
       Boxes::kRunPastEnd},
      {"WebM", std::string("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01", 9) + std::string(64, 'w'),
       Boxes::kNotIsoBmff},
      {"MPEG-TS", std::string("\x47\x40\x00\x10", 4) + std::string(184, '\xff'), Boxes::kNotIsoBmff},
      {"WebVTT", "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n", Boxes::kNotIsoBmff},
      {"a first box of a type no DASH file starts with", box("abcd", 20), Boxes::kNotIsoBmff},
      {"a later box that makes no sense", init + std::string("\0\0\0\3\1\2\3\4", 8),
       Boxes::kNotIsoBmff},
      {"a box smaller than its header", box("ftyp", 8) + box("mdat", 0, 4u), Boxes::kNotIsoBmff},
      {"too short to tell", "ftyp", Boxes::kNotIsoBmff},
  };
  for (const Case& c : cases) EXPECT_EQ(boxesOf(c.file), c.expected) << c.what;
}

TEST(FileRulesTest, PresentFiles) {
  // Counts calls of the box check, to show that judgePresentFile reads boxes only when there is a
  // non-empty file and no recorded size to go by.
  int boxReads = 0;
  // The recorded-size cases get the check that contradicts the expected verdict: a matching size
  // comes with `cut`, a differing one with `whole`. If the boxes had a say there, the result would
  // be wrong as well as the count.
  const auto cut = [&] { ++boxReads; return Boxes::kRunPastEnd; };
  const auto whole = [&] { ++boxReads; return Boxes::kWhole; };
  const auto notIso = [&] { ++boxReads; return Boxes::kNotIsoBmff; };
  struct Case {
    const char* what;
    std::optional<uint64_t> size;
    std::optional<uint64_t> recorded;
    std::function<Boxes()> boxes;
    Found expected;
    int reads;  // whether the boxes were looked at
  } cases[] = {
      {"no file", std::nullopt, 100, cut, Found::kAbsent, 0},
      {"an empty file", 0, std::nullopt, cut, Found::kAbsent, 0},
      {"the recorded size", 100, 100, cut, Found::kWhole, 0},
      {"shorter than recorded", 60, 100, whole, Found::kCut, 0},
      {"longer than recorded", 160, 100, whole, Found::kCut, 0},
      {"no record, boxes whole", 100, std::nullopt, whole, Found::kWhole, 1},
      {"no record, boxes cut", 100, std::nullopt, cut, Found::kCut, 1},
      {"no record, not ISO-BMFF", 100, std::nullopt, notIso, Found::kWhole, 1},
      {"no record, boxes not to be judged", 100, std::nullopt, nullptr, Found::kWhole, 0},
  };
  for (const Case& c : cases) {
    // The lambdas share one counter, so it starts again for each case.
    boxReads = 0;
    EXPECT_EQ(judgePresentFile(c.size, c.recorded, c.boxes), c.expected) << c.what;
    EXPECT_EQ(boxReads, c.reads) << c.what;
  }
}

// A response that meets every condition of resumablePart, so that each refusal in the table below
// comes from the one thing its case changes. The quotes belong to the ETag's value.
ResponseHead ok(uint64_t length) {
  ResponseHead head;
  head.status = 200;
  head.etag = "\"v1\"";
  head.acceptsRanges = true;
  head.contentLength = length;
  return head;
}

TEST(FileRulesTest, ResumableParts) {
  constexpr uint64_t kTotal = 48u << 20;
  // 24 MiB, well above kResumableBytes and below the total, so the byte count never decides the
  // cases about headers.
  constexpr uint64_t kHalf = kTotal / 2;
  // Takes the head by value, so a case changes its own copy; `auto` lets each case pass a lambda
  // of its own.
  const auto with = [](ResponseHead head, auto change) {
    change(head);
    return head;
  };
  struct Case {
    const char* what;
    ResponseHead head;
    uint64_t bytes;
    std::optional<std::string> validator;  // what If-Range names; nothing: not resumable
  } cases[] = {
      {"a strong ETag", ok(kTotal), kHalf, "\"v1\""},
      {"just a mebibyte", ok(kTotal), kResumableBytes, "\"v1\""},
      {"less than a mebibyte", ok(kTotal), kResumableBytes - 1, std::nullopt},
      {"all of it", ok(kTotal), kTotal, std::nullopt},
      {"no Accept-Ranges", with(ok(kTotal), [](auto& h) { h.acceptsRanges = false; }), kHalf,
       std::nullopt},
      {"no length", with(ok(kTotal), [](auto& h) { h.contentLength.reset(); }), kHalf,
       std::nullopt},
      {"a content coding", with(ok(kTotal), [](auto& h) { h.encoded = true; }), kHalf,
       std::nullopt},
      {"not a 200", with(ok(kTotal), [](auto& h) { h.status = 203; }), kHalf, std::nullopt},
      {"no validator", with(ok(kTotal), [](auto& h) { h.etag.clear(); }), kHalf, std::nullopt},
      {"a weak ETag alone", with(ok(kTotal), [](auto& h) { h.etag = "W/\"v1\""; }), kHalf,
       std::nullopt},
      {"a date a second before the response",
       with(ok(kTotal),
            [](auto& h) {
              // A weak ETag is passed over rather than ending the matter: the date is tried next.
              h.etag = "W/\"v1\"";
              h.lastModified = "Sun, 06 Nov 1994 08:49:36 GMT";
              // Exactly on the limit: 37 is at least 36 + 1, so the date counts as strong.
              h.date = "Sun, 06 Nov 1994 08:49:37 GMT";
            }),
       kHalf, "Sun, 06 Nov 1994 08:49:36 GMT"},
      {"a date in the second of the response",
       with(ok(kTotal),
            [](auto& h) {
              h.etag.clear();
              h.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
              // The same second: 37 is less than 37 + 1, so the file could have changed again
              // under the same date.
              h.date = "Sun, 06 Nov 1994 08:49:37 GMT";
            }),
       kHalf, std::nullopt},
      {"a date without the response's",
       with(ok(kTotal),
            [](auto& h) {
              h.etag.clear();
              // `date` stays empty, which leaves nothing to measure the one second against.
              h.lastModified = "Sun, 06 Nov 1994 08:49:36 GMT";
            }),
       kHalf, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<KeptPart> part = resumablePart(c.head, c.bytes);
    // ASSERT leaves the test on a mismatch, so past the next line both optionals are known to hold
    // a value and may be dereferenced.
    ASSERT_EQ(part.has_value(), c.validator.has_value()) << c.what;
    if (!part) continue;
    EXPECT_EQ(ifRangeValue(*part), *c.validator) << c.what;
    // The total is the whole body's length from the response, not the bytes received before the
    // cut.
    EXPECT_EQ(part->total, kTotal) << c.what;
  }
}

TEST(FileRulesTest, AnswersToARangeRequest) {
  // 1000 bytes in all; every case resumes from byte 400, so only 400-999/1000 is the missing rest.
  const KeptPart tagged{1000, "\"v1\"", ""};
  const KeptPart dated{1000, "", "Sun, 06 Nov 1994 08:49:36 GMT"};
  // The default ETag is that of `tagged`, so a case that names only a range is judged by the range
  // alone.
  const auto partial = [](std::string range, std::string etag = "\"v1\"") {
    ResponseHead head;
    head.status = 206;
    head.contentRange = std::move(range);
    head.etag = std::move(etag);
    return head;
  };
  ResponseHead encoded = partial("bytes 400-999/1000");
  encoded.encoded = true;
  // The range is right, and `dated` holds no ETag, so the comparison falls to the dates: one day
  // apart means another representation.
  ResponseHead redated = partial("bytes 400-999/1000", "");
  redated.lastModified = "Mon, 07 Nov 1994 08:49:36 GMT";
  struct Case {
    const char* what;
    // A reference, so `tagged` and `dated` have to outlive the table.
    const KeptPart& part;
    ResponseHead head;
    RangeAnswer expected;
  } cases[] = {
      {"the rest", tagged, partial("bytes 400-999/1000"), RangeAnswer::kAppend},
      {"the rest, no ETag sent", tagged, partial("bytes 400-999/1000", ""), RangeAnswer::kAppend},
      {"the whole body", tagged, ok(1000), RangeAnswer::kWhole},
      {"another start", tagged, partial("bytes 0-999/1000"), RangeAnswer::kMismatch},
      {"another size", tagged, partial("bytes 400-1199/1200"), RangeAnswer::kMismatch},
      {"less than the rest", tagged, partial("bytes 400-799/1000"), RangeAnswer::kMismatch},
      {"an unknown size", tagged, partial("bytes 400-999/*"), RangeAnswer::kMismatch},
      {"another ETag", tagged, partial("bytes 400-999/1000", "\"v2\""), RangeAnswer::kMismatch},
      {"no range", tagged, partial(""), RangeAnswer::kMismatch},
      {"a content coding", tagged, encoded, RangeAnswer::kMismatch},
      {"another date", dated, redated, RangeAnswer::kMismatch},
      {"a 416", tagged, [] { ResponseHead h; h.status = 416; return h; }(), RangeAnswer::kMismatch},
  };
  for (const Case& c : cases) EXPECT_EQ(answerToResume(c.part, 400, c.head), c.expected) << c.what;
}

TEST(FileRulesTest, ContentRangesAndValidators) {
  struct Range {
    std::string_view text;
    // Byte positions count from 0 and `last` is included: 5-5/6 is the single last byte of six,
    // while 0-1000/1000 reaches one past the end and is refused.
    std::optional<uint64_t> first, last, total;
    bool valid;
  } ranges[] = {
      {"bytes 0-99/1000", 0, 99, 1000, true},
      {"Bytes 5-5/6", 5, 5, 6, true},
      {"bytes 0-99/*", 0, 99, std::nullopt, true},
      {"bytes */1000", std::nullopt, std::nullopt, 1000, true},
      {"bytes */*", {}, {}, {}, false},
      {"bytes 99-0/1000", {}, {}, {}, false},
      {"bytes 0-1000/1000", {}, {}, {}, false},
      {"bytes 0-99", {}, {}, {}, false},
      {"bytes -5-99/1000", {}, {}, {}, false},
      {"items 0-99/1000", {}, {}, {}, false},
      {"bytes 0-99/99999999999999999999999", {}, {}, {}, false},
  };
  for (const Range& r : ranges) {
    const std::optional<ContentRange> got = parseContentRange(r.text);
    ASSERT_EQ(got.has_value(), r.valid) << r.text;
    // Refused texts yield no range at all, so the empty fields in their rows are not compared.
    if (!got) continue;
    EXPECT_EQ(got->first, r.first) << r.text;
    EXPECT_EQ(got->last, r.last) << r.text;
    EXPECT_EQ(got->total, r.total) << r.text;
  }

  // The quotes are kept: the value comes back exactly as it was sent.
  EXPECT_EQ(usableValidator("\"5e1-4e22\""), "\"5e1-4e22\"");
  EXPECT_EQ(usableValidator("Sun, 06 Nov 1994 08:49:37 GMT"), "Sun, 06 Nov 1994 08:49:37 GMT");
  // A tab lies below 0x20, and one such character rejects the whole value instead of being
  // stripped.
  EXPECT_EQ(usableValidator("\"a\tb\""), "");
  // One byte over the limit gives an empty result, not a shortened validator, which would no
  // longer match the server's.
  EXPECT_EQ(usableValidator(std::string(kMaxValidatorBytes + 1, 'e')), "");
}

}  // namespace
}  // namespace plenvik
