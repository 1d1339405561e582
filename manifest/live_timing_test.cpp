/*
 * Checks the clock parsers, the period timings and the selection of available segments. The
 * segment tests write a small manifest as text, decode it and run it through the same chain of
 * calls a caller would use, then compare the first number, last number and count. Because their
 * presentations start at the epoch, the `now` of a case is also the number of seconds since the
 * start.
 */
#include "manifest/live_timing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest/decode.h"

namespace plenvik {
namespace {

// Whole seconds are compared exactly, since a double holds them without error. The fraction is
// built from decimal steps, so it gets a tolerant comparison.
TEST(LiveClockTexts, ReadDateTimesAndHttpDates) {
  EXPECT_EQ(parseDateTime("1970-01-01T00:00:00Z"), 0.0);
  EXPECT_EQ(parseDateTime("2018-05-20T19:56:59Z"), 1526846219.0);
  EXPECT_EQ(parseDateTime("2018-05-20T19:56:59"), 1526846219.0);  // no zone: UTC
  EXPECT_EQ(parseDateTime("2018-05-20T21:56:59+02:00"), 1526846219.0);
  EXPECT_DOUBLE_EQ(*parseDateTime("2018-05-20T19:56:59.250Z"), 1526846219.25);
  EXPECT_EQ(parseHttpDate("Sun, 20 May 2018 19:56:59 GMT"), 1526846219.0);
  // In turn: empty text, no time part, month 13, an unknown zone letter, a dot without digits, and
  // no date at all.
  for (const char* bad : {"", "2018-05-20", "2018-13-20T19:56:59Z", "2018-05-20T19:56:59Q",
                          "2018-05-20T19:56:59.Z", "yesterday"}) {
    EXPECT_FALSE(parseDateTime(bad)) << bad;
  }
  // The older form with a full weekday and a two-digit year is 30 characters long, so the length
  // check already refuses it.
  EXPECT_FALSE(parseHttpDate("Sunday, 20-May-18 19:56:59 GMT"));
}

// decodeMpd returns something that tests false on success, hence the inverted expectation.
xMPD decoded(const std::string& text) {
  xMPD mpd;
  EXPECT_FALSE(decodeMpd(text, mpd));
  return mpd;
}

struct Window {
  int64_t firstNumber;
  int64_t lastNumber;
  size_t count;
};

// Looks at the first representation of the first set in the first period. `mpd` stays in a local
// because the timing may point into it until the segments are built. An empty result is reported
// as {0, -1, 0}.
Window windowOf(const std::string& mpdText, double now, int64_t limit = 1'000'000) {
  const xMPD mpd = decoded(mpdText);
  const LiveTiming live = liveTimingOf(mpd);
  const std::vector<PeriodTiming> periods = periodTimings(mpd);
  const xPeriod& period = mpd.Periods.at(0);
  const xAdaptationSet& set = period.AdaptationSets.at(0);
  const SegmentInfoLevels levels = segmentInfoOf(period, set, set.Representations.at(0));
  // A list is used only when no level has a template.
  const std::optional<SegmentTiming> timing = segmentTimingOf(levels, !levels.hasTemplate());
  EXPECT_TRUE(timing);
  const std::vector<TimedSegment> got = availableSegments(*timing, periods.at(0), live, now, limit);
  if (got.empty()) return {0, -1, 0};
  return {got.front().number, got.back().number, got.size()};
}

// The segment information sits on the adaptation set, so the representation has to inherit it.
std::string live(const std::string& root, const std::string& period, const std::string& info) {
  return "<MPD type=\"dynamic\" availabilityStartTime=\"1970-01-01T00:00:00Z\" " + root +
         "><Period " + period + "><AdaptationSet>" + info +
         "<Representation id=\"v\"/></AdaptationSet></Period></MPD>";
}

TEST(AvailableSegments, FollowTheAvailabilityRules) {
  // Starting at 10 keeps numbers apart from indices: index 0 is number 10, so mixing them up would
  // show.
  const std::string numbered =
      "<SegmentTemplate media=\"$Number$.m4s\" duration=\"2\" startNumber=\"10\"/>";
  struct Case {
    const char* what;
    std::string mpd;
    double now;
    Window want;
  };
  // The expected windows can be worked out by hand. In the timescale case a segment lasts 96000 /
  // 48000 = 2 s and the first starts at 0, as its media time equals the offset. At 20 s the last
  // complete index is 9, and a 3 s window begins at ceil(17 / 2 - 1) = 8, giving numbers 9 and 10.
  const Case cases[] = {
      {"duration mode: complete segments within the window",
       live("timeShiftBufferDepth=\"PT10S\"", "start=\"PT0S\"", numbered), 101,
       // Segment k spans [2k, 2k+2): complete up to k=49 (ends at 100); in the window from the
       // one ending at 91 (k=45).
       {55, 59, 5}},
      {"no window: everything since the start",
       live("", "start=\"PT0S\"", numbered), 10.5, {10, 14, 5}},
      {"the period's start moves every segment",
       live("timeShiftBufferDepth=\"PT4S\"", "start=\"PT100S\"", numbered), 110,
       {12, 14, 3}},
      {"nothing before the period starts", live("", "start=\"PT100S\"", numbered), 99, {0, -1, 0}},
      {"a closed period ends its segments",
       live("", "start=\"PT0S\" duration=\"PT7S\"", numbered), 1000, {10, 13, 4}},
      {"availabilityTimeOffset makes a segment available early, never before it starts",
       live("", "start=\"PT0S\"",
            "<SegmentTemplate media=\"$Number$\" duration=\"2\" startNumber=\"0\" "
            "availabilityTimeOffset=\"INF\"/>"),
       10.5, {0, 5, 6}},
      {"timescale and presentationTimeOffset",
       live("timeShiftBufferDepth=\"PT3S\"", "start=\"PT0S\"",
            "<SegmentTemplate media=\"$Number$\" duration=\"96000\" timescale=\"48000\" "
            "presentationTimeOffset=\"480000\" startNumber=\"1\"/>"),
       20, {9, 10, 2}},
      {"a timeline that repeats to now",
       live("", "start=\"PT0S\"",
            "<SegmentTemplate media=\"$Time$\" timescale=\"10\"><SegmentTimeline>"
            "<S t=\"50\" d=\"20\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>"),
       // Segments start at 5 s, 7 s, ...: complete by 12 s are the ones ending at 7, 9, 11.
       12, {1, 3, 3}},
      {"a timeline's explicit entries and the window",
       live("timeShiftBufferDepth=\"PT4S\"", "start=\"PT0S\"",
            "<SegmentTemplate media=\"$Time$\" startNumber=\"0\"><SegmentTimeline>"
            "<S t=\"0\" d=\"2\" r=\"3\"/><S d=\"3\"/><S d=\"1\" r=\"1\"/>"
            "</SegmentTimeline></SegmentTemplate>"),
       // Ends at 2, 4, 6, 8, 11, 12, 13; at 13 the window keeps those ending at 9 or later.
       13, {4, 6, 3}},
      {"a list names no more segments than it holds",
       live("", "start=\"PT0S\"",
            "<SegmentList duration=\"1\"><SegmentURL media=\"a\"/><SegmentURL media=\"b\"/>"
            "</SegmentList>"),
       100, {1, 2, 2}},
  };
  for (const Case& c : cases) {
    const Window got = windowOf(c.mpd, c.now);
    EXPECT_EQ(got.count, c.want.count) << c.what;
    // An empty window has no first or last segment to compare.
    if (c.want.count == 0) continue;
    EXPECT_EQ(got.firstNumber, c.want.firstNumber) << c.what;
    EXPECT_EQ(got.lastNumber, c.want.lastNumber) << c.what;
  }
}

TEST(AvailableSegments, AHostileRepeatOrAnOldClockCostsNoMoreThanTheLimit) {
  // The live edge of a template counted since 1970 lies near segment 8.8e8; an unbounded
  // repeat count never ends. Both give only the newest `limit`.
  const std::string numbered = live("", "start=\"PT0S\"",
                                    "<SegmentTemplate media=\"$Number$\" duration=\"2\"/>");
  // 1.76e9 / 2 - 1 gives the last index 879999999, and numbering from 1 makes it 880000000. The
  // limit must cut from the old end for this number to survive.
  const Window edge = windowOf(numbered, 1.76e9, 3);
  EXPECT_EQ(edge.count, 3u);
  EXPECT_EQ(edge.lastNumber, 880'000'000);  // startNumber 1
  // The negative repeat count in a period without an end makes an open run, so the clock and the
  // limit are what bound it.
  const std::string repeats = live("", "start=\"PT0S\"",
                                   "<SegmentTemplate media=\"$Time$\"><SegmentTimeline>"
                                   "<S t=\"0\" d=\"1\" r=\"-1\"/></SegmentTimeline>"
                                   "</SegmentTemplate>");
  EXPECT_EQ(windowOf(repeats, 1e12, 10).count, 10u);
}

// The middle period states nothing: it starts at 15, where the first ends (10 + 5), and ends at
// 30, where the third says it starts. The third stays open, as neither it nor the presentation
// gives a duration.
TEST(PeriodTimings, StartFromTheirOwnOrThePreviousEnd) {
  const xMPD mpd = decoded(
      "<MPD type=\"dynamic\"><Period start=\"PT10S\" duration=\"PT5S\"/><Period/>"
      "<Period start=\"PT30S\"/></MPD>");
  const std::vector<PeriodTiming> got = periodTimings(mpd);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].start, 10);
  EXPECT_EQ(got[0].end, 15);
  EXPECT_EQ(got[1].start, 15);
  EXPECT_EQ(got[1].end, 30);
  EXPECT_EQ(got[2].start, 30);
  EXPECT_FALSE(got[2].end);
}

}  // namespace
}  // namespace plenvik
