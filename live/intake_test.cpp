// The live capture's book driven by readings of a manifest on a fake clock: what it wants,
// when it trusts the manifest's lists over the clock, and the copy it makes of what came.
#include "live/intake.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "manifest/decode.h"
#include "mirror/static_copy.h"
#include "platform/format.h"

namespace plenvik {
namespace {

ManifestReading readingOf(const std::string& body) {
  ManifestReading reading;
  EXPECT_FALSE(decodeMpd(body, reading.mpd).has_value()) << body;
  reading.body = body;
  for (std::string_view m : periodMarkups(body)) reading.markups.emplace_back(m);
  return reading;
}

// A sliding SegmentList as a muxer writes it live: the window's five newest 2 s segments, the
// period starting where the oldest of them does, so the period's start moves on every reading.
std::string slidingList(double now) {
  const auto newest = static_cast<long long>(now / 2);
  const long long oldest = std::max(1LL, newest - 4);
  std::string urls;
  for (long long n = oldest; n <= newest; ++n) urls += format("<SegmentURL media=\"chunk-%lld.m4s\"/>", n);
  return format(
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
      "availabilityStartTime=\"1970-01-01T00:00:00Z\" minimumUpdatePeriod=\"PT2S\" "
      "timeShiftBufferDepth=\"PT10S\"><Period id=\"0\" start=\"PT%lldS\">"
      "<AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"1\">"
      "<SegmentList timescale=\"1000\" duration=\"2000\" startNumber=\"%lld\">"
      "<Initialization sourceURL=\"init.m4s\"/>%s</SegmentList></Representation></AdaptationSet>"
      "</Period></MPD>",
      (oldest - 1) * 2, oldest, urls.c_str());
}

void settleAll(Intake& intake, double now) {
  for (const Due& due : intake.due(now)) intake.settle(due, SegmentState::kDone);
}

TEST(LiveIntake, ASlidingListIsKnownByItsURLsNotByItsMovingPeriod) {
  LiveSettings settings;
  settings.span = LiveSettings::Span::kDuration;
  settings.duration = std::chrono::seconds(8);
  Intake intake(settings, 1000);
  LiveClock clock;
  std::optional<std::string> ended;
  for (double t = 110.5; t < 140 && !ended; t += 2) {
    ASSERT_FALSE(intake.takeUp(readingOf(slidingList(t)), "http://o/live.mpd", clock, t, t < 111));
    settleAll(intake, t);
    ended = intake.ended();
  }
  ASSERT_EQ(ended, "the span asked for is recorded");
  const Assembly copy = intake.assemble();
  ASSERT_EQ(copy.periods.size(), 1u);
  const CapturedTrack& video = copy.periods[0].tracks.at(0);
  std::set<std::string> urls;
  for (size_t i = 0; i < video.segments.size(); ++i) {
    urls.insert(video.segments[i].url);
    if (i > 0) {
      EXPECT_EQ(video.segments[i].time, video.segments[i - 1].time + 2000);
    }
  }
  EXPECT_EQ(urls.size(), video.segments.size()) << "a file listed twice";
  EXPECT_EQ(video.segments.size(), 4u);
  EXPECT_EQ(video.segments.front().url, "http://o/chunk-55.m4s");  // the live edge at 110.5 s
  // The copy's period starts at its first segment.
  EXPECT_EQ(video.presentationTimeOffset, video.segments.front().time);
  EXPECT_NEAR(copy.duration, 8.0, 1e-9);
}

// A timeline of 2 s segments up to `newest` s, with a 10 s window.
std::string timelineUpTo(long long newest) {
  return format(
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
      "availabilityStartTime=\"1970-01-01T00:00:00Z\" minimumUpdatePeriod=\"PT2S\" "
      "timeShiftBufferDepth=\"PT10S\"><Period id=\"0\" start=\"PT0S\">"
      "<AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"1\">"
      "<SegmentTemplate timescale=\"1\" initialization=\"init.m4s\" media=\"$Time$.m4s\"><SegmentTimeline>"
      "<S t=\"%lld\" d=\"2\" r=\"4\"/></SegmentTimeline></SegmentTemplate>"
      "</Representation></AdaptationSet></Period></MPD>",
      newest - 10);
}

// Nothing in the responses showed the origin's clock: the lists say which segments it has.
TEST(LiveIntake, ListsOutOfStepWithTheClockSetIt) {
  struct Row {
    const char* name;
    double local;       // our clock
    long long newest;   // where the manifest's list ends
    double wantOffset;  // the clock afterwards
    bool told;
    size_t segments;  // taken up: the window as the clock has it
  };
  const Row rows[] = {
      {"in step", 3601, 3600, 0, false, 5},
      {"within a segment ahead", 3599.5, 3600, 0, false, 4},
      {"the origin an hour ahead", 1, 3600, 3599, true, 5},
      {"the origin an hour behind: every segment out of the window", 7201, 3600, -3601, true, 5},
  };
  for (const Row& row : rows) {
    LiveSettings settings;  // the window available now
    Intake intake(settings, 1000);
    LiveClock clock;
    ASSERT_FALSE(intake.takeUp(readingOf(timelineUpTo(row.newest)), "http://o/a.mpd", clock,
                               row.local, true));
    EXPECT_NEAR(clock.offset, row.wantOffset, 1e-6) << row.name;
    const std::optional<std::string> notice = intake.takeSkewNotice();
    EXPECT_EQ(notice.has_value(), row.told) << row.name;
    if (notice) {
      EXPECT_NE(notice->find(format("offset %+.3f s", row.wantOffset)), std::string::npos)
          << *notice;
    }
    // Whatever the clock said, the window's segments are taken up, and the initialization.
    EXPECT_EQ(intake.due(row.local + clock.offset + 0.5).size(), row.segments + 1) << row.name;
  }
}

TEST(LiveIntake, NothingCapturedIsExplained) {
  LiveSettings settings;
  Intake intake(settings, 1000);
  LiveClock clock;
  // An empty timeline: nothing is listed at all.
  const std::string empty =
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
      "availabilityStartTime=\"1970-01-01T00:00:00Z\" minimumUpdatePeriod=\"PT2S\" "
      "timeShiftBufferDepth=\"PT10S\"><Period id=\"0\" start=\"PT0S\"><AdaptationSet "
      "contentType=\"video\"><Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate "
      "media=\"$Time$.m4s\"><SegmentTimeline/></SegmentTemplate></Representation>"
      "</AdaptationSet></Period></MPD>";
  ASSERT_FALSE(intake.takeUp(readingOf(empty), "http://o/a.mpd", clock, 100, true));
  EXPECT_TRUE(intake.due(100).empty());
  EXPECT_TRUE(intake.assemble().periods.empty());
  const std::string why = intake.explainNothing(clock);
  EXPECT_NE(why.find("the live edge is 100.0 s"), std::string::npos) << why;
  EXPECT_NE(why.find("the window 10.0 s"), std::string::npos) << why;
}

}  // namespace
}  // namespace plenvik
