/*
 * Runs answerRange on header texts against three file sizes: ten bytes, where each offset is easy
 * to check by hand, zero, and six gigabytes. The table covers the clamped, refused and ignored
 * forms, and the other two tests cover sizes at which the offset arithmetic could wrap or be cut
 * short.
 */
#include "serve/byte_range.h"

#include <gtest/gtest.h>

namespace plenvik {
namespace {

using Kind = RangeAnswer::Kind;

TEST(AnswerRange, OneRangeOfAFileOfTenBytes) {
  struct Case {
    const char* header;
    Kind kind;
    // Compared for kPartial rows only; the other rows carry zeros as filler.
    uint64_t first, last;
  };
  const Case cases[] = {
      {"bytes=0-0", Kind::kPartial, 0, 0},
      {"bytes=2-5", Kind::kPartial, 2, 5},
      {"bytes=2-", Kind::kPartial, 2, 9},
      {"bytes=9-9", Kind::kPartial, 9, 9},
      {"bytes=5-100", Kind::kPartial, 5, 9},                      // the end is clamped
      {"bytes=5-99999999999999999999999", Kind::kPartial, 5, 9},  // past 64 bits
      {"bytes=-3", Kind::kPartial, 7, 9},                         // the last three
      {"bytes=-10", Kind::kPartial, 0, 9},
      {"bytes=-99999999999999999999999", Kind::kPartial, 0, 9},
      {"Bytes = 2-5 ", Kind::kPartial, 2, 5},
      {"bytes=10-", Kind::kUnsatisfiable, 0, 0},
      {"bytes=10-20", Kind::kUnsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", Kind::kUnsatisfiable, 0, 0},
      {"bytes=-0", Kind::kUnsatisfiable, 0, 0},
      // Ignored: the whole file.
      {"", Kind::kWhole, 0, 0},
      {"bytes=5-2", Kind::kWhole, 0, 0},
      {"bytes=0-1,4-5", Kind::kWhole, 0, 0},
      {"items=0-1", Kind::kWhole, 0, 0},
      {"bytes=a-b", Kind::kWhole, 0, 0},
      {"bytes=-", Kind::kWhole, 0, 0},
      {"bytes=+1-2", Kind::kWhole, 0, 0},
      {"bytes=1", Kind::kWhole, 0, 0},
      {"bytes 0-1", Kind::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    const RangeAnswer answer = answerRange(c.header, 10);
    // The header is streamed into the message because one loop serves every row, and a failure
    // would not otherwise tell which one.
    EXPECT_EQ(answer.kind, c.kind) << c.header;
    if (c.kind == Kind::kPartial) {
      EXPECT_EQ(answer.first, c.first) << c.header;
      EXPECT_EQ(answer.last, c.last) << c.header;
    }
  }
}

TEST(AnswerRange, NoRangeOfAnEmptyFileCanBeServed) {
  // Both forms are needed, since a suffix and a start offset reach the size check on different
  // branches.
  for (const char* header : {"bytes=0-", "bytes=0-0", "bytes=-5"}) {
    EXPECT_EQ(answerRange(header, 0).kind, Kind::kUnsatisfiable) << header;
  }
  EXPECT_EQ(answerRange("", 0).kind, Kind::kWhole);
}

TEST(AnswerRange, FilesPastFourGigabytes) {
  // 5368709120 is 5 * 2^30, so the open range runs to 6 * 2^30 - 1 and holds 2^30 bytes. Offsets
  // kept in 32 bits would lose the high part.
  const uint64_t size = 6ULL << 30;
  const RangeAnswer answer = answerRange("bytes=5368709120-", size);
  EXPECT_EQ(answer.kind, Kind::kPartial);
  EXPECT_EQ(answer.first, 5ULL << 30);
  EXPECT_EQ(answer.length(), 1ULL << 30);
}

}  // namespace
}  // namespace plenvik
