/*
 * Turns a capture's settings, clock and running counters into the text its user sees. The
 * functions keep no state and print nothing: each returns a string, so the caller decides when a
 * line goes out. Both the opening lines and the progress line put their times through one clock
 * formatter.
 */
#include "live/progress.h"

#include <algorithm>
#include <cmath>

#include "platform/format.h"

namespace plenvik {

std::string clockText(double seconds) {
  // Fractions are dropped and negative times become zero: 65.9 gives 01:05, 3725 gives 1:02:05, -3
  // gives 00:00. An infinite value must not get here, as it has no integer to convert to.
  const auto whole = static_cast<long long>(std::max(0.0, std::floor(seconds)));
  if (whole >= 3600) return format("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return format("%02lld:%02lld", whole / 60, whole % 60);
}

std::string announcement(const LiveSettings& live, const LiveClock& clock) {
  std::string mode;
  switch (live.span) {
    case LiveSettings::Span::kWindow:
      mode = "the window available now";
      break;
    case LiveSettings::Span::kDuration:
      mode = clockText(static_cast<double>(live.duration.count()) / 1000) + " from the live edge";
      break;
    case LiveSettings::Span::kUntilEnd:
      mode = "until the event ends";
      break;
  }
  // The window mode already names the whole window, so the suffix would repeat it.
  if (live.fromWindow && live.span != LiveSettings::Span::kWindow)
    mode += ", from the oldest available segment";
  std::string text = "[live] dynamic presentation: capturing it as a static copy\n";
  text += "[live] mode    : " + mode + "\n";
  text += format("[live] clock   : %s, offset %+.3f s\n", clock.source.c_str(), clock.offset);
  if (!live.asked) {
    text +=
        "[live] copying the time-shift window available now; record longer with "
        "-live-duration D, -live-until-end or -live-from window\n";
  }
  return text;
}

std::string progressLine(const LiveSettings& live, const Progress& p) {
  std::string line = "[live] " + clockText(std::isfinite(p.captured) ? p.captured : 0);
  if (live.span == LiveSettings::Span::kDuration)
    line += "/" + clockText(static_cast<double>(live.duration.count()) / 1000);
  using Count = unsigned long long;  // %zu is not read alike by every C library
  // Infinite or NaN lag prints as 0.0, and so does a negative one.
  const double behind = std::isfinite(p.behind) ? std::max(0.0, p.behind) : 0.0;
  line += format("  behind edge %.1f s  segments %llu (+%llu)", behind, Count{p.done},
                 Count{p.fresh});
  if (p.waiting > 0) line += format("  waiting %llu", Count{p.waiting});
  // The byte count is a double, so the divisions keep the fraction: 1572864 bytes print as 1.5 MB.
  line += format("  gaps %llu  failed %llu  %.1f MB", Count{p.gaps}, Count{p.failed},
                 p.bytes / 1024 / 1024);
  if (p.outage) line += "  manifest unreachable";
  if (p.stalled > 0) line += format("  stalled: no new segment for %.0f s", p.stalled);
  return line + "\n";
}

}  // namespace plenvik
