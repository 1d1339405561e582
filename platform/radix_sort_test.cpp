#include "platform/radix_sort.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace plenvik {
namespace {

using Record = std::pair<uint64_t, uint32_t>;

// Key sets that take every path: spread keys, keys sharing their high bytes, few distinct keys
// (ties left to the comparison), runs too short to spread, and one key alone.
TEST(SortByKey, OrdersAsAComparisonSortDoes) {
  uint64_t state = 88172645463325252ULL;
  const auto random = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::vector<std::function<uint64_t(uint32_t)>> keys = {
      [&](uint32_t) { return random(); },
      [&](uint32_t) { return 0x1234560000000000ULL | (random() & 0xFFFF); },
      [&](uint32_t) { return random() % 3; },
      [&](uint32_t i) { return uint64_t{100000} - i; },
      [&](uint32_t) { return uint64_t{7}; },
  };
  // The sizes past 2^18 take the parallel variant's threads where there are processors.
  for (const size_t n : {0u, 1u, 47u, 49u, 5000u, 300000u}) {
    for (const auto& keyOf : keys) {
      std::vector<Record> records;
      for (uint32_t i = 0; i < n; ++i) records.emplace_back(keyOf(i), (i * 7919u) % 10007u);
      std::vector<Record> want = records;
      std::sort(want.begin(), want.end());
      std::vector<Record> inParts = records;
      sortByKey(
          records.data(), records.data() + records.size(), [](const Record& r) { return r.first; },
          std::less<>());
      EXPECT_EQ(records, want) << n;
      sortByKeyInParts(
          inParts.data(), inParts.data() + inParts.size(), [](const Record& r) { return r.first; },
          std::less<>());
      EXPECT_EQ(inParts, want) << n;
    }
  }
}

}  // namespace
}  // namespace plenvik
