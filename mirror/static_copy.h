// A captured live presentation written as a static one: the manifest a player reads offline
// once the capture ends. Each representation lists exactly the files captured, as a SegmentList
// with a SegmentTimeline and absolute URLs; the copy's usual rewriting then makes them local.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plenvik {

struct CapturedSegment {
  int64_t time = 0;  // media time, in the track's timescale
  int64_t duration = 0;
  std::string url;
};

// One representation of a period, found by its position: the `set`-th AdaptationSet of the
// period and the `rep`-th Representation in it, as the period's markup has them.
struct CapturedTrack {
  size_t set = 0;
  size_t rep = 0;
  // A representation of one file (SegmentBase, a BaseURL file) is kept as written.
  bool asWritten = false;
  int64_t timescale = 1;
  // The media time that plays at the copied period's start.
  int64_t presentationTimeOffset = 0;
  std::string initURL;  // empty: none
  std::vector<CapturedSegment> segments;
};

struct CapturedPeriod {
  std::string markup;  // the Period element as last read, with its namespace declarations in scope
  std::string id;
  double start = 0;  // on the copy's timeline, seconds
  double duration = 0;
  std::vector<CapturedTrack> tracks;
};

// `manifest` is the last manifest read; its root keeps everything but the live timing, its
// periods give way to `periods`. Periods start at their given starts; the presentation lasts
// `duration` seconds.
std::string writeStaticCopy(std::string_view manifest, const std::vector<CapturedPeriod>& periods,
                            double duration);

// Seconds as an xs:duration with millisecond precision: "PT12.345S".
std::string secondsAsDuration(double seconds);

}  // namespace plenvik

namespace plenvik {

// The markup of each Period element of `manifest`, in order.
std::vector<std::string_view> periodMarkups(std::string_view manifest);

}  // namespace plenvik
