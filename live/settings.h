// What the command line asks of a live (dynamic) presentation: how much to record and from where.
// A static presentation ignores all of it.
#pragma once

#include <chrono>

namespace plenvik {

struct LiveSettings {
  enum class Span {
    kWindow,    // no live option: copy what is available now (the time-shift window) and end
    kDuration,  // -live-duration D: record `duration` of media, then end
    kUntilEnd,  // -live-until-end: record until the event ends
  };
  Span span = Span::kWindow;
  std::chrono::milliseconds duration{0};  // only for kDuration; above zero
  // -live-from window: start at the oldest available segment instead of the live edge.
  bool fromWindow = false;
  // Whether any live option was given (a static presentation then says they change nothing).
  bool asked = false;
  // -live-stall D: a stream without a new segment for this long (and never less than its
  // window) has stopped: the capture ends and the copy is written.
  std::chrono::milliseconds stallLimit{std::chrono::minutes(3)};
  // -live-outage D: a manifest that cannot be read for this long, once the segments captured
  // have left the window, ends the capture.
  std::chrono::milliseconds outageLimit{std::chrono::minutes(3)};
};

}  // namespace plenvik
