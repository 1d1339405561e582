// What a live capture tells its user: the mode and clock at the start, and a progress line at
// most once a second.
#pragma once

#include <cstddef>
#include <string>

#include "live/clock.h"
#include "live/settings.h"

namespace plenvik {

// Seconds as "mm:ss", or "h:mm:ss" from an hour on.
std::string clockText(double seconds);

// The lines that open a capture.
std::string announcement(const LiveSettings& live, const LiveClock& clock);

struct Progress {
  double captured = 0;  // seconds of media, every track
  double behind = 0;    // seconds behind the live edge
  size_t done = 0;
  size_t fresh = 0;  // of `done`, since the last line
  size_t waiting = 0;  // asked for and not there yet: asked again while in the window
  size_t gaps = 0;
  size_t failed = 0;
  double bytes = 0;
  double stalled = 0;  // seconds the next segment is overdue; 0 while the stream flows
  bool outage = false;  // the manifest cannot be read at the moment
};
std::string progressLine(const LiveSettings& live, const Progress& progress);

}  // namespace plenvik
