/*
 * Turns a timeline's S entries into runs of equal segments and hands them to a visitor one by one.
 * The walk carries a running time and a count of segments taken; a negative repeat is measured
 * against the next entry's time or the period's end. It stops at the visitor's false, at an open
 * run or at the segment limit.
 */
#include "manifest/timeline.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "manifest/duration.h"

namespace plenvik {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// How many segments of `duration` from `time` an open repeat makes before `until`.
double repeatsUntil(double until, int64_t time, int64_t duration) {
  // Infinity tells walkTimeline that the run is open.
  if (!std::isfinite(until)) return kInfinity;
  if (duration <= 0) return 0;  // a zero length fills no span
  return std::max(0.0, std::ceil((until - static_cast<double>(time)) / static_cast<double>(duration)));
}

uint64_t countOf(double segments) {
  // Converting a double of 2^64 or more to uint64_t is undefined, so large counts saturate just
  // below that.
  return segments >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(segments);
}

}  // namespace

void walkTimeline(const xSegmentTimeline& timeline, std::optional<double> endTicks,
                  std::optional<uint64_t> most, const std::function<bool(const TimelineRun&)>& visit) {
  const TimelineEntries& entries = timeline.S;
  int64_t time = 0;
  uint64_t taken = 0;
  for (auto it = entries.begin(); it != entries.end() && (!most || taken < *most); ++it) {
    const TimelineEntries::Entry& s = *it;
    if (!s.T.empty()) time = toInt(s.T, time);
    TimelineRun run{time, toInt(s.D, 0), 0, false, wrapped(0, static_cast<int64_t>(taken))};
    const int64_t repeat = toInt(s.R, 0);
    if (repeat >= 0) {
      // Cast first: adding 1 to the largest int64_t would overflow.
      run.count = static_cast<uint64_t>(repeat) + 1;
    } else {
      double until = kInfinity;
      const auto next = std::next(it);
      if (next != entries.end() && !next->T.empty())
        until = static_cast<double>(toInt(next->T, time));
      else if (endTicks)
        until = *endTicks;
      const double repeats = repeatsUntil(until, time, run.duration);
      run.open = !std::isfinite(repeats);
      run.count = run.open ? 0 : countOf(repeats);
    }
    // The loop keeps `taken` below `*most`, so this subtraction cannot wrap, where a sum could.
    // The limit also closes an open run.
    if (most && (run.open || run.count > *most - taken)) {  // a list names no more
      run.open = false;
      run.count = *most - taken;
    }
    if (!visit(run) || run.open) return;
    time = wrapped(time, wrappedTimes(static_cast<int64_t>(run.count), run.duration));
    taken = taken > UINT64_MAX - run.count ? UINT64_MAX : taken + run.count;
  }
}
double periodEndTicks(int64_t presentationTimeOffset, double seconds, int64_t timescale) {
  return static_cast<double>(presentationTimeOffset) + seconds * static_cast<double>(timescale);
}

}  // namespace plenvik
