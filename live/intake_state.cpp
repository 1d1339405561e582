// The settled side of the live capture's book: what is due, what came, how far every track has
// come and whether that is the end.
#include <algorithm>
#include <cmath>

#include "platform/format.h"
#include "live/intake.h"

namespace plenvik {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The segment length assumed until one is seen.
constexpr double kAssumedSegment = 2.0;

}  // namespace

std::vector<Due> Intake::due(double now) {
  std::vector<Due> due;
  std::vector<std::pair<LedgerTrack*, LedgerSegment*>> still;
  for (const auto& [track, segment] : waiting_) {
    if (segment->availableUntil < now) {
      settle({segment->url, track, segment}, SegmentState::kMissed);
      continue;
    }
    if (segment->availableFrom > now) {
      still.push_back({track, segment});
      continue;
    }
    due.push_back({segment->url, track, segment});
    if (!track->initURL.empty() && initsAsked_.try_emplace(track->initURL, true).second)
      due.push_back({track->initURL, track, nullptr});
  }
  waiting_ = std::move(still);
  return due;
}

void Intake::settle(const Due& due, SegmentState state) {
  if (!due.segment) return;  // an initialization: the copy's own pass fetches one that failed
  LedgerTrack& track = *due.track;
  LedgerSegment& segment = *due.segment;
  segment.state = state;
  track.newestSettled = std::max(track.newestSettled, segment.end);
  switch (state) {
    case SegmentState::kDone:
      track.newestDone = std::max(track.newestDone, segment.end);
      ++counts_.done;
      break;
    case SegmentState::kFailed:
      ++counts_.failed;
      break;
    case SegmentState::kMissed:
      ++counts_.missed;
      break;
    case SegmentState::kWaiting:
      break;
  }
}

// How far every representation has come: the least of their newest ends, of segments fetched
// (`done`) or fetched or given up.
double Intake::reachedEnd(bool done) const {
  double end = kInfinity;
  bool any = false;
  for (const LedgerTrack* track : order_) {
    if (track->asWritten || track->segments.empty()) continue;
    // A period that has ended holds a track back no longer: later periods go on.
    if (track->periodEnd && edge_ >= *track->periodEnd && !waitingIn(*track)) continue;
    end = std::min(end, done ? track->newestDone : track->newestSettled);
    any = true;
  }
  return any ? end : from_;
}

double Intake::capturedEnd() const { return reachedEnd(true); }

double Intake::behind() const {
  if (!std::isfinite(newestEnd_)) return 0;
  // Once the presentation is static, its edge is its newest segment.
  const double edge = live_.dynamic ? edge_ : newestEnd_;
  const double behind = edge - capturedEnd();
  return std::isfinite(behind) ? std::max(0.0, behind) : 0;
}

bool Intake::waitingIn(const LedgerTrack& track) const {
  return std::any_of(waiting_.begin(), waiting_.end(),
                     [&](const auto& entry) { return entry.first == &track; });
}

std::optional<std::string> Intake::ended() const {
  if (!waiting_.empty()) return std::nullopt;
  switch (settings_.span) {
    case LiveSettings::Span::kWindow:
      return "the window available now is copied";
    case LiveSettings::Span::kDuration:
      if (reachedEnd(false) >= to_ - (std::isfinite(shortest_) ? shortest_ : 0) / 2) return "the span asked for is recorded";
      break;
    case LiveSettings::Span::kUntilEnd:
      break;
  }
  if (eventEnded_) return "the event ended";
  return std::nullopt;
}

double Intake::nextDue(double now) const {
  double next = kInfinity;
  for (const auto& [track, segment] : waiting_) next = std::min(next, segment->availableFrom);
  // Segments addressed by the clock come without a new reading: about one segment after the
  // newest.
  if (waiting_.empty() && clockAddressed_ && std::isfinite(newestEnd_))
    next = std::min(next, live_.availabilityStart + newestEnd_ + segmentLength());
  return std::max(next, now);
}

double Intake::segmentLength() const { return longest_ > 0 ? longest_ : kAssumedSegment; }

bool Intake::listedGrew(StallWatch& watch) const {
  if (!std::isfinite(newestEnd_)) return false;
  return watch.listed(newestEnd_);
}

Assembly Intake::assemble() const {
  return assembleCopy(periods_, std::vector<const LedgerTrack*>(order_.begin(), order_.end()),
                      from_);
}

std::string Intake::explainNothing(const LiveClock& clock) const {
  std::string why = format("by %s (offset %+.3f s) the live edge is %.1f s after "
                           "availabilityStartTime, ",
                           clock.source.c_str(), clock.offset, std::isfinite(edge_) ? edge_ : 0.0);
  why += live_.timeShiftBufferDepth ? format("the window %.1f s; ", *live_.timeShiftBufferDepth)
                                    : std::string("the window unbounded; ");
  if (order_.empty()) return why + "the manifest has no representation in a period that has begun";
  if (listedTracks_ > 0 && std::isfinite(newestListed_)) {
    const double off = newestListed_ - edge_;
    why += format("the manifest's newest listed segment ends %.1f s %s it", std::fabs(off),
                  off > 0 ? "after" : "before");
  } else if (clockAddressed_) {
    why += "the manifest addresses its segments by the clock alone";
  } else {
    why += "the manifest lists no segment";
  }
  if (counts_.failed > 0 || counts_.missed > 0) {
    why += format("; %llu segment(s) could not be fetched, %llu left the window first",
                  static_cast<unsigned long long>(counts_.failed),
                  static_cast<unsigned long long>(counts_.missed));
  }
  return why;
}

}  // namespace plenvik
