// The live capture's book driven by readings of a manifest on a fake clock: what it wants,
// when it trusts the manifest's lists over the clock, and the copy it makes of what came.
#include "live/intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// A 2 s timeline with its segments ending at every even second up to `newest`, in a `window`.
std::string timelineOf(long long oldest, long long newest, int window) {
  return format(
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
      "availabilityStartTime=\"1970-01-01T00:00:00Z\" minimumUpdatePeriod=\"PT2S\" "
      "timeShiftBufferDepth=\"PT%dS\"><Period id=\"0\" start=\"PT0S\">"
      "<AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"1\">"
      "<SegmentTemplate timescale=\"1\" initialization=\"init.m4s\" media=\"$Time$.m4s\"><SegmentTimeline>"
      "<S t=\"%lld\" d=\"2\" r=\"%lld\"/></SegmentTimeline></SegmentTemplate>"
      "</Representation></AdaptationSet></Period></MPD>",
      window, oldest, (newest - oldest) / 2 - 1);
}

std::vector<std::string> urlsOf(const std::vector<Due>& due) {
  std::vector<std::string> urls;
  for (const Due& d : due) urls.push_back(d.url.substr(d.url.rfind('/') + 1));
  return urls;
}

// Segments the origin did not have when asked wait in the book: asked for again on their
// schedule, of one representation only the oldest and the newest, until they come or leave
// the window; meanwhile the capture does not end.
TEST(LiveIntake, SegmentsNotThereYetWaitOldestAndNewestAskedAgain) {
  LiveSettings settings;  // the window available now
  Intake intake(settings, 1000);
  LiveClock clock;
  ASSERT_FALSE(intake.takeUp(readingOf(timelineOf(90, 100, 30)), "http://o/a.mpd", clock, 100, true));
  std::vector<Due> due = intake.due(100);
  ASSERT_EQ(urlsOf(due), (std::vector<std::string>{"90.m4s", "init.m4s", "92.m4s", "94.m4s", "96.m4s", "98.m4s"}));
  for (const Due& d : due) {
    if (d.segment) intake.notThere(d, 100);
  }
  EXPECT_EQ(intake.notThereYet(), 5u);
  EXPECT_TRUE(intake.due(100.1).empty());
  EXPECT_NEAR(intake.nextDue(100.1), 100.25, 1e-9);
  EXPECT_EQ(intake.ended(), std::nullopt);
  // The oldest is asked for again an eighth of a segment later; the newer ones, with an older
  // one missing, a segment later.
  due = intake.due(100.3);
  ASSERT_EQ(urlsOf(due), (std::vector<std::string>{"90.m4s"}));
  intake.notThere(due[0], 100.3);
  due = intake.due(102.1);
  ASSERT_EQ(due.size(), 2u);
  std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.segment->start < b.segment->start; });
  ASSERT_EQ(urlsOf(due), (std::vector<std::string>{"90.m4s", "98.m4s"}));
  intake.notThere(due[0], 102.1);
  intake.settle(due[1], SegmentState::kDone);  // the newest came
  EXPECT_EQ(intake.notThereYet(), 4u);
  // The newest still missing is asked for next; the oldest waits for its own time.
  EXPECT_EQ(urlsOf(intake.due(102.2)), (std::vector<std::string>{"96.m4s"}));
  // The oldest leaves the window (it ended at 92 s) and is a gap; the others wait on.
  intake.due(122.5);
  EXPECT_EQ(intake.counts().missed, 1u);
  EXPECT_EQ(intake.ended(), std::nullopt);
}

// A segment that never comes is given up when it leaves the window, or once it has been
// complete for the stall bound when the window is longer.
TEST(LiveIntake, ASegmentNeverThereIsGivenUpWithTheWindowOrTheStallBound) {
  struct Row {
    int window;
    int stall;
    double givenUp;  // the newest segment ends at 100 s
  };
  for (const Row& row : {Row{30, 180, 130}, Row{3600, 20, 120}}) {
    LiveSettings settings;
    settings.stallLimit = std::chrono::seconds(row.stall);
    Intake intake(settings, 1000);
    LiveClock clock;
    ASSERT_FALSE(intake.takeUp(readingOf(timelineOf(98, 100, row.window)), "http://o/a.mpd", clock, 100, true));
    std::optional<double> missed;
    for (double t = 100; t < 200 && !missed; t += 0.5) {
      for (const Due& d : intake.due(t)) {
        if (d.segment) intake.notThere(d, t);
      }
      if (intake.counts().missed > 0) missed = t;
    }
    ASSERT_TRUE(missed.has_value()) << "window " << row.window;
    EXPECT_NEAR(*missed, row.givenUp, 0.6) << "window " << row.window;
    EXPECT_EQ(intake.ended(), "the window available now is copied");
  }
}

// A new period every 30 s and a 60 s window over three of them: from the window's start, the
// span lies in two periods that have ended, and is recorded once every segment of it came.
TEST(LiveIntake, ASpanInPeriodsThatHaveEndedIsRecorded) {
  std::string periods;
  for (int p = 0; p < 4; ++p) {
    std::string timeline;
    for (int t = 0; t < 30; t += 2) {
      if (30 * p + t + 2 <= 95 && 30 * p + t + 2 > 35) timeline += format("<S t=\"%d\" d=\"2\"/>", t);
    }
    periods += format(
        "<Period id=\"p%d\" start=\"PT%dS\"%s><AdaptationSet contentType=\"video\"><Representation "
        "id=\"v\" bandwidth=\"1\"><SegmentTemplate timescale=\"1\" media=\"p%d-$Time$.m4s\">"
        "<SegmentTimeline>%s</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet></Period>",
        p, 30 * p, p < 3 ? " duration=\"PT30S\"" : "", p, timeline.c_str());
  }
  const std::string mpd =
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
      "availabilityStartTime=\"1970-01-01T00:00:00Z\" minimumUpdatePeriod=\"PT2S\" "
      "timeShiftBufferDepth=\"PT60S\">" + periods + "</MPD>";
  LiveSettings settings;
  settings.span = LiveSettings::Span::kDuration;
  settings.duration = std::chrono::seconds(30);
  settings.fromWindow = true;
  Intake intake(settings, 1000);
  LiveClock clock;
  ASSERT_FALSE(intake.takeUp(readingOf(mpd), "http://o/a.mpd", clock, 95, true));
  settleAll(intake, 95);
  EXPECT_EQ(intake.ended(), "the span asked for is recorded");
  EXPECT_NEAR(intake.capturedEnd() - intake.from(), 30, 1e-9);
  EXPECT_EQ(intake.assemble().periods.size(), 2u);
}

// When the stall watch, fed by the book, sees a stream stop: a timeline by what it lists, a
// template by duration by what the origin gave, a manifest listing nothing playable from when
// the capture began; a period that has not begun is no stall.
TEST(LiveIntake, TheStallIsSeenByWhatTheOriginIsKnownToHave) {
  const std::string byClock =
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
      "availabilityStartTime=\"1970-01-01T00:00:00Z\" minimumUpdatePeriod=\"PT500S\" "
      "timeShiftBufferDepth=\"PT10S\"><Period id=\"0\" start=\"PT%dS\"><AdaptationSet contentType=\"video\">"
      "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate timescale=\"1\" duration=\"2\" "
      "media=\"$Number$.m4s\"/></Representation></AdaptationSet></Period></MPD>";
  const std::string beforeItsPeriod =
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
      "availabilityStartTime=\"1970-01-01T00:00:00Z\" minimumUpdatePeriod=\"PT2S\" "
      "timeShiftBufferDepth=\"PT10S\"><Period start=\"PT90S\"><AdaptationSet contentType=\"audio\">"
      "<Representation id=\"a\" bandwidth=\"1\"><SegmentList timescale=\"1\" presentationTimeOffset=\"50\">"
      "<SegmentTimeline><S d=\"2\" r=\"2\"/></SegmentTimeline><SegmentURL media=\"1.m4s\"/>"
      "<SegmentURL media=\"2.m4s\"/><SegmentURL media=\"3.m4s\"/></SegmentList></Representation>"
      "</AdaptationSet></Period></MPD>";
  struct Row {
    const char* name;
    std::function<std::string(double)> manifest;  // at the time given
    double deadAt;  // the origin makes no segment ending later
    std::optional<double> stalled;  // when the watch first says so
    std::optional<double> dead;
  };
  const Row rows[] = {
      {"a timeline", [](double t) { return timelineOf(std::llround(std::min(t, 100.0)) / 2 * 2 - 10,
                                                      std::llround(std::min(t, 100.0)) / 2 * 2, 10); },
       100, 108, 122},
      {"$Number$ by duration", [&](double) { return format(byClock.c_str(), 0); }, 100, 108, 122},
      {"$Number$ by duration, alive", [&](double) { return format(byClock.c_str(), 0); }, 1e9,
       std::nullopt, std::nullopt},
      {"a period that has not begun", [&](double) { return format(byClock.c_str(), 200); }, 1e9,
       std::nullopt, std::nullopt},
      {"nothing playable listed", [&](double) { return beforeItsPeriod; }, 1e9, 108, 122},
  };
  for (const Row& row : rows) {
    LiveSettings settings;
    settings.span = LiveSettings::Span::kUntilEnd;
    Intake intake(settings, 1000);
    LiveClock clock;
    StallWatch watch;
    std::optional<double> stalled;
    std::optional<double> dead;
    for (double t = 100; t < 140 && !dead; t += 0.5) {
      ASSERT_FALSE(intake.takeUp(readingOf(row.manifest(t)), "http://o/a.mpd", clock, t, t == 100)) << row.name;
      for (const Due& d : intake.due(t)) {
        if (!d.segment || d.segment->end <= row.deadAt) {
          intake.settle(d, SegmentState::kDone);
        } else {
          intake.notThere(d, t);
        }
      }
      intake.listedGrew(watch);
      const Flow flow = watch.flow(intake.edge(), 2, 20, 10);
      if (flow != Flow::kFlowing && !stalled) stalled = t;
      if (flow == Flow::kDead) dead = t;
    }
    EXPECT_EQ(stalled, row.stalled) << row.name;
    EXPECT_EQ(dead, row.dead) << row.name;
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
