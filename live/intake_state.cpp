// The settled side of the live capture's book: what is due, what came, how far every track has
// come and whether that is the end.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "platform/format.h"
#include "live/intake.h"
#include "live/waiting.h"

namespace plenvik {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The segment length assumed until one is seen.
constexpr double kAssumedSegment = 2.0;
constexpr double kSameTime = 1e-3;

}  // namespace

// Per representation, the oldest and the newest start among its segments that were not there
// when asked.
struct Intake::Told {
  std::unordered_map<const LedgerTrack*, std::pair<double, double>> spans;
};

Intake::Told Intake::toldSpans() const {
  Told told;
  for (const auto& [track, segment] : waiting_) {
    if (segment->told == 0) continue;
    const auto [it, added] = told.spans.try_emplace(track, segment->start, segment->start);
    it->second.first = std::min(it->second.first, segment->start);
    it->second.second = std::max(it->second.second, segment->start);
  }
  return told;
}

bool Intake::askable(const LedgerTrack& track, const LedgerSegment& segment,
                     const Told& told) const {
  if (segment.told == 0) return true;
  const auto it = told.spans.find(&track);
  return it != told.spans.end() &&
         (segment.start == it->second.first || segment.start == it->second.second);
}

// A segment is given up when it leaves the window, or when it is still not there the stall
// bound after it was complete: a window of hours (or none) would otherwise hold a segment that
// never comes, and the end of the capture with it, for as long.
bool Intake::givenUp(const LedgerSegment& segment, double now) const {
  if (segment.availableUntil < now) return true;
  if (segment.told == 0) return false;
  return now - segment.completeAt > static_cast<double>(settings_.stallLimit.count()) / 1000;
}

std::vector<Due> Intake::due(double now) {
  const Told told = toldSpans();
  std::vector<Due> due;
  std::vector<std::pair<LedgerTrack*, LedgerSegment*>> still;
  for (const auto& [track, segment] : waiting_) {
    if (givenUp(*segment, now)) {
      settle({segment->url, track, segment}, SegmentState::kMissed);
      continue;
    }
    if (segment->nextAsk > now || !askable(*track, *segment, told)) {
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

void Intake::notThere(const Due& due, double now) {
  if (!due.segment) {
    initsAsked_.erase(due.url);  // asked for again with the next segment of its track
    return;
  }
  LedgerSegment& segment = *due.segment;
  ++segment.told;
  // With an older segment of its representation still missing, the origin is behind by more
  // than a segment: quick asks would only add to the load.
  const bool behindMore = std::any_of(waiting_.begin(), waiting_.end(), [&](const auto& w) {
    return w.first == due.track && w.second->told > 0 && w.second->start < segment.start;
  });
  segment.nextAsk = nextAsk(behindMore ? std::max(segment.told, kPatientAsk) : segment.told, now,
                            segment.completeAt, segmentLength());
  waiting_.push_back({due.track, due.segment});
}

size_t Intake::notThereYet() const {
  return static_cast<size_t>(std::count_if(waiting_.begin(), waiting_.end(),
                                           [](const auto& w) { return w.second->told > 0; }));
}

void Intake::forgetUnmade() {
  const auto unmade = [](const LedgerTrack& track, const LedgerSegment& segment) {
    return segment.state != SegmentState::kDone && segment.told > 0 &&
           segment.start >= track.newestDone - kSameTime;
  };
  std::erase_if(waiting_, [&](const auto& w) { return unmade(*w.first, *w.second); });
  for (LedgerTrack* track : order_) {
    std::erase_if(track->segments, [&](const auto& entry) {
      const LedgerSegment& segment = entry.second;
      if (!unmade(*track, segment)) return false;
      if (segment.state == SegmentState::kMissed) --counts_.missed;
      --held_;
      return true;
    });
    // A list's segment is known by its URL too.
    std::erase_if(track->listed, [&](const auto& entry) { return !track->segments.contains(entry.second); });
    track->newestSettled = track->newestDone;
    for (const auto& [time, segment] : track->segments) {
      if (segment.state != SegmentState::kWaiting)
        track->newestSettled = std::max(track->newestSettled, segment.end);
    }
  }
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
      if (track.byClock) fetchedByClock_ = std::max(fetchedByClock_, segment.end);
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
  double ended = -kInfinity;  // of the tracks whose period has ended
  bool any = false;
  for (const LedgerTrack* track : order_) {
    if (track->asWritten || track->segments.empty()) continue;
    double reached = done ? track->newestDone : track->newestSettled;
    // A track of which nothing came yet has come as far as its first segment's start.
    if (!std::isfinite(reached)) reached = track->segments.begin()->second.start;
    // A period that has ended holds a track back no longer: later periods go on. When every
    // track's period has ended, the capture has come as far as the furthest of them.
    if (track->periodEnd && edge_ >= *track->periodEnd && !waitingIn(*track)) {
      ended = std::max(ended, reached);
      continue;
    }
    end = std::min(end, reached);
    any = true;
  }
  if (any) return end;
  return std::isfinite(ended) ? ended : from_;
}

double Intake::capturedEnd() const { return reachedEnd(true); }

// Against the edge by the clock, whatever the manifest lists: a stream that stopped or a
// manifest that cannot be read leaves the capture further behind by the second.
double Intake::behind() const {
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
  const Told told = toldSpans();
  for (const auto& [track, segment] : waiting_) {
    if (askable(*track, *segment, told)) next = std::min(next, segment->nextAsk);
    next = std::min(next, segment->availableUntil);
  }
  // Segments addressed by the clock come without a new reading: about one segment after the
  // newest.
  if (waiting_.empty() && clockAddressed_ && std::isfinite(newestEnd_))
    next = std::min(next, live_.availabilityStart + newestEnd_ + segmentLength());
  return std::max(next, now);
}

double Intake::segmentLength() const { return longest_ > 0 ? longest_ : kAssumedSegment; }

bool Intake::listedGrew(StallWatch& watch) const {
  double known = std::max(listedKnown_, fetchedByClock_);
  if (!std::isfinite(known)) {
    // Known segments that left the window tell nothing new; while none ever was known, the
    // capture's start is when the first was due.
    if (watch.any() || order_.empty()) return false;
    known = std::max(firstEdge_, begunStart_);
    if (!std::isfinite(known)) return false;
  }
  return watch.listed(known);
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
