// The schedule on which a live segment that is not there yet is asked for again, played out on
// a fake clock for one segment at a time.
#include "live/waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace plenvik {
namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

// The asks of one segment, first at `availableFrom`, until the origin has it (from `thereAt`)
// or it leaves the window (at `until`).
std::vector<double> asks(double availableFrom, double completeAt, double thereAt, double until,
                         double segment) {
  std::vector<double> at;
  double next = availableFrom;
  for (int told = 1; next <= until && at.size() < 1000; ++told) {
    at.push_back(next);
    if (next >= thereAt) break;
    next = nextAsk(told, next, completeAt, segment);
  }
  return at;
}

TEST(LiveWaiting, ASegmentIsAskedForUntilItComesOrLeavesTheWindow) {
  struct Row {
    const char* name;
    double availableFrom;
    double completeAt;
    double thereAt;
    double until;
    double segment;
    std::vector<double> want;  // the asks; empty: see `count`
    size_t count = 0;
  };
  const Row rows[] = {
      {"there when due", 10, 10, 10, 30, 2, {10}},
      // An origin 3 s behind its manifest: quick asks first, then one a segment.
      {"3 s behind", 10, 10, 13, 30, 2, {10, 10.25, 10.75, 11.75, 13.75}},
      // Announced 1.96 s early by availabilityTimeOffset, there only once complete: the next
      // ask is when it is complete.
      {"announced early, whole files only", 10.04, 12, 12.1, 32, 2, {10.04, 12, 12.5}},
      {"announced early and served early", 10.04, 12, 10.04, 32, 2, {10.04}},
      // Never there (its encoder died): asked about once a segment until it leaves a 20 s
      // window, 13 times in all rather than the hundreds of a storm.
      {"never there", 10, 10, kNever, 30, 2, {}, 13},
      // A sliver of a segment at a period's end is not asked for faster than 20 times a second.
      {"a sliver", 10, 10, 10.5, 30, 0.07, {}, 9},
  };
  for (const Row& row : rows) {
    const std::vector<double> got = asks(row.availableFrom, row.completeAt, row.thereAt, row.until, row.segment);
    if (!row.want.empty()) {
      ASSERT_EQ(got.size(), row.want.size()) << row.name;
      for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], row.want[i], 1e-9) << row.name << " ask " << i;
    } else {
      EXPECT_EQ(got.size(), row.count) << row.name;
    }
    for (size_t i = 1; i < got.size(); ++i) {
      EXPECT_LE(got[i], std::max(got[i - 1] + row.segment, row.completeAt) + 1e-9)
          << row.name << ": a pause longer than a segment";
    }
  }
}

}  // namespace
}  // namespace plenvik
