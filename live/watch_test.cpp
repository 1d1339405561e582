// The stall and outage watches on a fake clock.
#include "live/watch.h"

#include <gtest/gtest.h>

#include <optional>

namespace plenvik {
namespace {

// An encoder that died with its manifest still served: the newest segment ends at 100 s and
// never moves; segments last 2 s, the window 30 s, the bound 60 s.
TEST(StallWatch, ADeadEncoderStallsThenEndsNoSoonerThanBoundAndWindow) {
  struct Row {
    double edge;
    std::optional<double> window;
    Flow want;
  };
  const Row rows[] = {
      {101, 30, Flow::kFlowing},  // the newest is still the newest
      {103, 30, Flow::kFlowing},  // the next one is 1 s late: not yet a stall
      {108.5, 30, Flow::kStalled},  // 6.5 s late: three segment lengths
      {161.9, 30, Flow::kStalled},
      {162, 30, Flow::kDead},  // 60 s past due
      {162, 90, Flow::kStalled},  // a longer window keeps it going
      {192, 90, Flow::kDead},
      {162, std::nullopt, Flow::kDead},
  };
  for (const Row& row : rows) {
    StallWatch watch;
    watch.listed(100);
    EXPECT_EQ(watch.flow(row.edge, 2, 60, row.window), row.want) << "edge " << row.edge;
  }
}

TEST(StallWatch, ANewSegmentAfterAStallIsARecovery) {
  StallWatch watch;
  EXPECT_FALSE(watch.listed(100));
  EXPECT_FALSE(watch.listed(102));  // growing while flowing is no news
  EXPECT_EQ(watch.flow(120, 2, 60, 30), Flow::kStalled);
  EXPECT_FALSE(watch.listed(102));  // the same listing again
  EXPECT_TRUE(watch.listed(104));
  EXPECT_EQ(watch.flow(105, 2, 60, 30), Flow::kFlowing);
}

TEST(OutageWatch, BacksOffWarnsOnceAndOutlastsWindowOrBound) {
  OutageWatch watch;
  EXPECT_TRUE(watch.failed(0));  // the first failure of an outage is told
  EXPECT_DOUBLE_EQ(watch.retryIn(), 1);
  EXPECT_FALSE(watch.failed(1));
  EXPECT_DOUBLE_EQ(watch.retryIn(), 2);
  for (double t : {3.0, 7.0, 15.0, 25.0}) watch.failed(t);
  EXPECT_DOUBLE_EQ(watch.retryIn(), 10);  // never longer
  // A 45 s outage with a bound of 60 s goes on, whatever the window says.
  EXPECT_FALSE(watch.givesUp(45, 60, -5.0));
  // Past the bound it still goes on while the segments known stay in the window.
  EXPECT_FALSE(watch.givesUp(70, 60, 12.0));
  EXPECT_TRUE(watch.givesUp(70, 60, 0.0));
  EXPECT_TRUE(watch.givesUp(70, 60, std::nullopt));
  const std::optional<double> lasted = watch.recovered(71);
  ASSERT_TRUE(lasted.has_value());
  EXPECT_DOUBLE_EQ(*lasted, 71);
  EXPECT_FALSE(watch.out());
  EXPECT_TRUE(watch.failed(80));  // a new outage is told again
}

}  // namespace
}  // namespace plenvik
