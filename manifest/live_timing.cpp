#include "manifest/live_timing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "manifest/duration.h"
#include "manifest/timeline.h"
#include "platform/civil_time.h"

namespace plenvik {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Counts and indices stay within what a double holds exactly.
constexpr double kMaxCount = 9.0e15;

// Converting before subtracting keeps the difference of two extreme 64-bit times from overflowing.
double ticks(int64_t a) { return static_cast<double>(a); }

// Unlike the other attributes, which come from the nearest level, this one adds up: 1.5 on one
// level and 0.5 on another give 2. Values that are unreadable, zero or negative add nothing, and
// one "INF" settles the result.
template <typename T>
double summedAvailabilityOffset(const std::array<const T*, 3>& levels) {
  double sum = 0;
  for (const T* level : levels) {
    if (!level || level->AvailabilityTimeOffset.empty()) continue;
    if (level->AvailabilityTimeOffset == "INF") return kInfinity;
    double value = 0;
    if (parseDouble(level->AvailabilityTimeOffset, value) && value > 0) sum += value;
  }
  return sum;
}

template <typename T>
SegmentTiming timingOf(const std::array<const T*, 3>& levels) {
  SegmentTiming timing;
  // At least 1, because ticks are divided by it.
  timing.timescale = std::max<int64_t>(1, toInt(inherited(levels, &T::Timescale), 1));
  timing.presentationTimeOffset = toInt(inherited(levels, &T::PresentationTimeOffset), 0);
  timing.startNumber = toInt(inherited(levels, &T::StartNumber), 1);
  timing.duration = std::max<int64_t>(0, toInt(inherited(levels, &T::Duration), 0));
  const T* withTimeline = nearestWith(levels, [](const T& l) { return l.SegmentTimeline.has_value(); });
  // A pointer into the level that holds the timeline, not a copy.
  timing.timeline = withTimeline ? &*withTimeline->SegmentTimeline : nullptr;
  timing.availabilityTimeOffset = summedAvailabilityOffset(levels);
  return timing;
}

// Segments of equal length one after another: a timeline's S element with its repeats, or the
// whole of a duration-mode template or list.
struct Run {
  int64_t time = 0;       // the first segment's media time, in ticks
  int64_t duration = 0;   // ticks, above zero
  double count = 0;       // may be infinite: a template without an end
  int64_t number = 0;     // the first segment's number
  int64_t index = 0;      // the first segment's index
};

// The part of a run that is available at `now`: [first, last] indices into the run.
struct Range {
  // Doubles, because an endless run has an infinite last index until the clock bounds it. The
  // defaults describe an empty range.
  double first = 0;
  double last = -1;
  double size() const { return last >= first ? last - first + 1 : 0; }
};

// Each rule is an inequality in the segment index j, solved for j and rounded inward; the results
// are intersected. When no index satisfies them all, last ends up below first and size() is 0.
Range availableRange(const Run& run, const SegmentTiming& timing, const PeriodTiming& period,
                     const LiveTiming& live, double now) {
  const double ts = static_cast<double>(timing.timescale);
  const double length = static_cast<double>(run.duration) / ts;
  const double firstStart = (ticks(run.time) - ticks(timing.presentationTimeOffset)) / ts;
  // The present time on the period's own timeline. It is negative before the period starts, which
  // pushes `last` below zero.
  const double sinceStart = now - live.availabilityStart - period.start;
  // A segment can be fetched no earlier than it starts, whatever the offset says: before that
  // the server has nothing of it.
  const double early = std::min(timing.availabilityTimeOffset, length);

  Range range;
  range.first = 0;
  range.last = run.count - 1;
  // Complete (less the offset): firstStart + (j + 1) * length - early <= sinceStart.
  range.last = std::min(range.last, std::floor((sinceStart + early - firstStart) / length - 1));
  // Starts inside the period.
  if (period.end) {
    const double periodLength = *period.end - period.start;
    // A segment that starts before the end counts even if it runs past it: 7 s of 2 s segments
    // give ceil(3.5) - 1 = 3, the one starting at 6. One starting exactly at the end is left out,
    // as 8 s also gives 3.
    range.last = std::min(range.last, std::ceil((periodLength - firstStart) / length) - 1);
  }
  // Still in the window: firstStart + (j + 1) * length + depth >= sinceStart.
  if (live.timeShiftBufferDepth) {
    const double depth = *live.timeShiftBufferDepth;
    // A segment exactly on the window's edge stays: with sinceStart 10, depth 4 and 2 s segments,
    // ceil(6 / 2 - 1) = 2, whose end is at 6.
    range.first =
        std::max(range.first, std::ceil((sinceStart - depth - firstStart) / length - 1));
  }
  // Keeps the index small enough for the later cast to int64_t and for exact stepping by one.
  if (!std::isfinite(range.last) || range.last > kMaxCount) range.last = std::min(range.last, kMaxCount);
  return range;
}

// Brings both addressing modes to one form, so availableRange needs no case for either. An empty
// timeline is treated like a missing one.
std::vector<Run> runsOf(const SegmentTiming& timing, const PeriodTiming& period) {
  std::vector<Run> runs;
  const double listed =
      timing.listed ? static_cast<double>(*timing.listed) : kInfinity;
  if (!timing.timeline || timing.timeline->S.empty()) {
    if (timing.duration <= 0) return runs;
    // Media time begins at presentationTimeOffset, so the first segment starts at second 0 of the
    // period.
    runs.push_back({timing.presentationTimeOffset, timing.duration, listed, timing.startNumber, 0});
    return runs;
  }
  std::optional<double> end;
  if (period.end) {
    end = periodEndTicks(timing.presentationTimeOffset, *period.end - period.start,
                         timing.timescale);
  }
  std::optional<uint64_t> most;
  // Clamped before the cast, since a negative value would become a huge unsigned one.
  if (timing.listed) most = static_cast<uint64_t>(std::max<int64_t>(*timing.listed, 0));
  walkTimeline(*timing.timeline, end, most, [&](const TimelineRun& run) {
    // A run without length has no place on the timeline; an open one runs until now.
    if (run.duration <= 0 || (!run.open && run.count == 0)) return true;
    const double count = run.open ? kInfinity : std::min(static_cast<double>(run.count), kMaxCount);
    // Numbering runs on across entries: with startNumber 0, an entry after four segments begins at
    // number 4.
    runs.push_back({run.time, run.duration, count, wrapped(timing.startNumber, run.index),
                    run.index});
    return true;
  });
  return runs;
}

}  // namespace

std::optional<double> parseDateTime(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digitsAt(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digitsAt(text, 5, 2, month) || text[7] != '-' || !digitsAt(text, 8, 2, day) ||
      text[10] != 'T' || !digitsAt(text, 11, 2, hour) || text[13] != ':' ||
      !digitsAt(text, 14, 2, minute) || text[16] != ':' || !digitsAt(text, 17, 2, second)) {
    return std::nullopt;
  }
  if (!validCivilTime(month, day, hour, minute, second)) return std::nullopt;
  size_t at = 19;
  double fraction = 0;
  if (at < text.size() && text[at] == '.') {
    double scale = 0.1;
    size_t digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      fraction += (text[at] - '0') * scale;
      scale /= 10;
    }
    if (digits == 0) return std::nullopt;
  }
  double offset = 0;
  if (at < text.size()) {
    if (text[at] == 'Z' && at + 1 == text.size()) {
      ++at;
    } else if ((text[at] == '+' || text[at] == '-') && text.size() == at + 6 && text[at + 3] == ':') {
      int oh = 0, om = 0;
      if (!digitsAt(text, at + 1, 2, oh) || !digitsAt(text, at + 4, 2, om)) return std::nullopt;
      offset = (oh * 3600.0 + om * 60.0) * (text[at] == '+' ? 1 : -1);
      at = text.size();
    } else {
      return std::nullopt;
    }
  }
  const double days = static_cast<double>(daysFromCivil(year, month, day));
  return days * 86400 + hour * 3600.0 + minute * 60.0 + second + fraction - offset;
}

LiveTiming liveTimingOf(const xMPD& mpd) {
  LiveTiming live;
  live.dynamic = mpd.Type == "dynamic";
  // A missing or unreadable start counts as the epoch, so segments are then counted from 1970.
  live.availabilityStart = parseDateTime(mpd.AvailabilityStartTime).value_or(0);
  if (const Duration d = parseDuration(mpd.TimeShiftBufferDepth); d.ok)
    live.timeShiftBufferDepth = d.seconds;
  if (const Duration d = parseDuration(mpd.MinimumUpdatePeriod); d.ok)
    live.minimumUpdatePeriod = d.seconds;
  if (const Duration d = parseDuration(mpd.MediaPresentationDuration); d.ok)
    live.presentationDuration = d.seconds;
  return live;
}

std::vector<PeriodTiming> periodTimings(const xMPD& mpd) {
  std::vector<PeriodTexts> periods;
  periods.reserve(mpd.Periods.size());
  for (const xPeriod& period : mpd.Periods) periods.push_back({period.Start, period.Duration});
  return periodTimings(periods, mpd.MediaPresentationDuration);
}

// The first pass sets starts and own ends, going forward because a start may depend on the period
// before. The second fills missing ends, which may depend on the period after.
std::vector<PeriodTiming> periodTimings(const std::vector<PeriodTexts>& periods,
                                        std::string_view presentationDuration) {
  std::vector<PeriodTiming> timings(periods.size());
  std::vector<bool> startGiven(periods.size(), false);
  for (size_t i = 0; i < periods.size(); ++i) {
    if (const Duration start = parseDuration(periods[i].start); start.ok) {
      timings[i].start = start.seconds;
      startGiven[i] = true;
    } else if (i > 0) {
      timings[i].start = timings[i - 1].end.value_or(timings[i - 1].start);
    }
    if (const Duration length = parseDuration(periods[i].duration); length.ok)
      timings[i].end = timings[i].start + length.seconds;
  }
  for (size_t i = 0; i < timings.size(); ++i) {
    if (timings[i].end) continue;
    // Only a start the next period states itself may close this one. An inherited start equals
    // this period's own: an open period at 10 would get the end 10 and lose its segments.
    if (i + 1 < timings.size() && startGiven[i + 1]) {
      timings[i].end = timings[i + 1].start;
    } else if (i + 1 == timings.size()) {
      if (const Duration whole = parseDuration(presentationDuration); whole.ok)
        timings[i].end = whole.seconds;
    }
  }
  return timings;
}

std::optional<SegmentTiming> segmentTimingOf(const SegmentInfoLevels& levels, bool list) {
  if (list) {
    const xSegmentList* nearest = SegmentInfoLevels::nearest(levels.lists);
    if (!nearest) return std::nullopt;
    SegmentTiming timing = timingOf(levels.lists);
    // The URLs may sit on another level than the nearest list, so they are looked up separately.
    const xSegmentList* withSegments =
        nearestWith(levels.lists, [](const xSegmentList& l) { return !l.SegmentURLs.empty(); });
    // Zero, unlike no value, means that no segment is offered.
    timing.listed = withSegments ? static_cast<int64_t>(withSegments->SegmentURLs.size()) : 0;
    return timing;
  }
  if (!levels.hasTemplate()) return std::nullopt;
  return timingOf(levels.templates);
}

double TimedSegment::start(const SegmentTiming& timing) const {
  return (ticks(time) - ticks(timing.presentationTimeOffset)) / static_cast<double>(timing.timescale);
}

double TimedSegment::end(const SegmentTiming& timing) const {
  return start(timing) + static_cast<double>(duration) / static_cast<double>(timing.timescale);
}

double availableFrom(const TimedSegment& segment, const SegmentTiming& timing,
                     const PeriodTiming& period, const LiveTiming& live) {
  const double length = static_cast<double>(segment.duration) / static_cast<double>(timing.timescale);
  // The offset is capped at the segment's length as in availableRange, so both agree: a 2 s
  // segment ending at 12 becomes available at 11.5 with an offset of 0.5, and at 10 with "INF".
  return live.availabilityStart + period.start + segment.end(timing) -
         std::min(timing.availabilityTimeOffset, length);
}

double availableUntil(const TimedSegment& segment, const SegmentTiming& timing,
                      const PeriodTiming& period, const LiveTiming& live) {
  if (!live.timeShiftBufferDepth) return kInfinity;
  return live.availabilityStart + period.start + segment.end(timing) + *live.timeShiftBufferDepth;
}

std::vector<TimedSegment> availableSegments(const SegmentTiming& timing, const PeriodTiming& period,
                                            const LiveTiming& live, double now, int64_t limit) {
  struct Taken {
    // Points into `runs`, which is not changed after it is built.
    const Run* run;
    Range range;
  };
  const std::vector<Run> runs = runsOf(timing, period);
  std::vector<Taken> taken;
  for (const Run& run : runs) {
    const Range range = availableRange(run, timing, period, live, now);
    if (range.size() > 0) taken.push_back({&run, range});
  }
  // Only the newest `limit` segments.
  double budget = static_cast<double>(std::max<int64_t>(0, limit));
  // Newest run first, each using up part of the budget. With a limit of 3 and runs of 4 and then 2
  // segments, the last run keeps both and the earlier keeps one. Once the budget is 0, first
  // becomes last + 1 and the range is empty.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    const double size = it->range.size();
    if (size > budget) it->range.first = it->range.last - budget + 1;
    budget = std::max(0.0, budget - size);
  }
  std::vector<TimedSegment> segments;
  for (const Taken& t : taken) {
    for (double j = t.range.first; j <= t.range.last; ++j) {
      const auto k = static_cast<int64_t>(j);
      // Time, number and index all follow from the offset k: a run at 50 with duration 20 puts k =
      // 2 at 90.
      segments.push_back({wrapped(t.run->time, wrappedTimes(k, t.run->duration)),
                          t.run->duration, wrapped(t.run->number, k), wrapped(t.run->index, k)});
    }
  }
  return segments;
}

}  // namespace plenvik
