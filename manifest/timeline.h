// A SegmentTimeline read as DASH and players read it, for copies of static presentations and
// live captures alike: each S entry is a run of segments of one length. An entry whose repeat
// count is negative repeats up to the next entry's time, else up to the period's end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "manifest/model.h"

namespace plenvik {

// Segment numbers and media times come from the document: sums and products that leave int64_t
// wrap, like the 64-bit integers they are, rather than being undefined.
inline int64_t wrapped(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrappedTimes(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// One S entry: `count` segments of `duration` ticks one after another from `time`.
struct TimelineRun {
  int64_t time = 0;      // the first segment's media time, in ticks
  int64_t duration = 0;  // in ticks; zero or below only in a broken manifest
  uint64_t count = 0;
  bool open = false;     // a negative repeat that nothing ends: `count` is not known
  int64_t index = 0;     // the first segment's index from the timeline's first (wrapping)
};

// Hands `visit` the runs of `timeline`, in order, until it returns false. `endTicks` is the
// period's end as a media time (its presentationTimeOffset plus its length times the
// timescale), none while the period is open; `most` bounds the segments of all runs together (a
// segment list names no more). The runs stop after an open one: the time of what follows it
// cannot be known. Runs are handed on, not collected: a timeline written out with one entry per
// segment would otherwise cost a run's size per segment.
void walkTimeline(const xSegmentTimeline& timeline, std::optional<double> endTicks,
                  std::optional<uint64_t> most, const std::function<bool(const TimelineRun&)>& visit);

// The media time where a period of `seconds` ends, for a timeline of `timescale` ticks a second
// whose period starts at `presentationTimeOffset`.
double periodEndTicks(int64_t presentationTimeOffset, double seconds, int64_t timescale);

}  // namespace plenvik
