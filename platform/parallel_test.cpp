#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <vector>

namespace plenvik {
namespace {

// Every item falls in exactly one part, parts are consecutive and in order, and each runs once.
TEST(InParts, CoversEveryItemOnceInConsecutiveRuns) {
  for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}}) {
    for (const size_t parts : {size_t{1}, size_t{3}, size_t{8}}) {
      std::vector<int> seen(count, 0);
      std::vector<std::pair<size_t, size_t>> ranges(parts, {1, 0});
      inParts(count, parts, [&](size_t part, size_t from, size_t to) {
        ranges[part] = {from, to};
        for (size_t i = from; i < to; ++i) ++seen[i];
      });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i], 1) << count << "/" << parts;
      EXPECT_EQ(ranges.front().first, 0u);
      EXPECT_EQ(ranges.back().second, count);
      for (size_t k = 1; k < parts; ++k) EXPECT_EQ(ranges[k].first, ranges[k - 1].second);
    }
  }
  EXPECT_EQ(partsFor(10, 4096), 1u);
  EXPECT_GE(partsFor(1u << 20, 4096, 16), 1u);
  EXPECT_LE(partsFor(1u << 20, 4096, 16), 16u);
}

}  // namespace
}  // namespace plenvik
