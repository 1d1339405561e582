// The timing of a live (dynamic) presentation: when each segment becomes available and when it
// leaves the time-shift window, by the DASH availability rules. Pure functions of the decoded
// manifest and a time; the capture loop (run/) asks them on every refresh.
//
// Times are seconds. Wall-clock times are seconds since the Unix epoch; presentation times are
// seconds since the presentation's availabilityStartTime; a period's media times are in its
// representation's timescale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "manifest/model.h"
#include "manifest/segment_info.h"
#include "platform/civil_time.h"  // parseHttpDate, which the live clock reads too

namespace plenvik {

// An xs:dateTime ("2018-05-20T19:56:59Z", a fraction and a "+01:00" offset allowed; no zone is
// read as UTC, as players do) as seconds since the epoch.
std::optional<double> parseDateTime(std::string_view text);

// The root's timing.
struct LiveTiming {
  bool dynamic = false;
  double availabilityStart = 0;               // wall clock; 0 when absent
  std::optional<double> timeShiftBufferDepth;  // none: every segment since the start stays
  std::optional<double> minimumUpdatePeriod;   // none: the manifest does not change any more
  std::optional<double> presentationDuration;
};
LiveTiming liveTimingOf(const xMPD& mpd);

// A period on the presentation's timeline: its start (Period@start, else the previous period's
// end), and its end (its own duration, else the next period's start, else the presentation's
// end); none while it is open.
struct PeriodTiming {
  double start = 0;
  std::optional<double> end;
};
// One per period of `mpd`, in order. A period whose start cannot be known (after an open one)
// starts where the previous one does.
std::vector<PeriodTiming> periodTimings(const xMPD& mpd);
// The same from the periods' start and duration texts and the presentation's duration text.
struct PeriodTexts {
  std::string_view start;
  std::string_view duration;
};
std::vector<PeriodTiming> periodTimings(const std::vector<PeriodTexts>& periods,
                                        std::string_view presentationDuration);

// How one representation's segments are timed: from its template or list, with every
// attribute inherited from the nearest level that sets it.
struct SegmentTiming {
  int64_t timescale = 1;
  int64_t presentationTimeOffset = 0;
  int64_t startNumber = 1;
  int64_t duration = 0;  // without a timeline: each segment's length, in ticks
  const xSegmentTimeline* timeline = nullptr;
  // Seconds by which segments are available before they are complete, summed over the levels;
  // infinite for "INF".
  double availabilityTimeOffset = 0;
  // A list names its segments: no more than this many. None for a template.
  std::optional<int64_t> listed;
};
// None when the representation has neither a template nor a list.
std::optional<SegmentTiming> segmentTimingOf(const SegmentInfoLevels& levels, bool list);

// One segment: its media time and length in ticks, its number, and its index from the first
// segment of the template or list (a list's SegmentURL index).
struct TimedSegment {
  int64_t time = 0;
  int64_t duration = 0;
  int64_t number = 0;
  int64_t index = 0;

  // Its start on the period's timeline, in seconds.
  double start(const SegmentTiming& timing) const;
  double end(const SegmentTiming& timing) const;
};

// The segments of one representation that are available at wall-clock time `now`: complete
// (less the availability time offset), within the time-shift window, and inside the period;
// oldest first. At most `limit` of the newest are returned, so a hostile repeat count or a
// window of years costs no more than the bound.
std::vector<TimedSegment> availableSegments(const SegmentTiming& timing, const PeriodTiming& period,
                                            const LiveTiming& live, double now, int64_t limit);

// When a segment becomes available, and until when it stays (infinite without a window).
double availableFrom(const TimedSegment& segment, const SegmentTiming& timing,
                     const PeriodTiming& period, const LiveTiming& live);
double availableUntil(const TimedSegment& segment, const SegmentTiming& timing,
                      const PeriodTiming& period, const LiveTiming& live);

}  // namespace plenvik
