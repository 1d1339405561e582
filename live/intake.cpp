#include "live/intake.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "manifest/enumerate.h"
#include "platform/format.h"
#include "live/addressing.h"

namespace plenvik {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The newest segments of one representation one reading may take up: a window of five and a
// half hours of two-second segments.
constexpr int64_t kWindowLimit = 10'000;
// Segments one capture may hold, whatever the limits of a static copy: about 250 bytes each.
constexpr int64_t kMaxCapturedSegments = 4'000'000;
constexpr double kSameTime = 1e-3;

// Whether the manifest itself says which segments there are: a list, or a timeline without a
// repeat that runs up to whatever now is.
bool listsItsSegments(const LiveAddressing& addressing) {
  if (addressing.list) return true;
  const xSegmentTimeline* timeline = addressing.timing.timeline;
  if (!timeline || timeline->S.empty()) return false;
  return std::none_of(timeline->S.begin(), timeline->S.end(),
                      [](const TimelineEntries::Entry& s) { return s.R.starts_with('-'); });
}

}  // namespace

struct Intake::Found {
  LedgerTrack* track;
  LiveAddressing addressing;
  PeriodTiming period;  // as this reading has it
  std::vector<TimedSegment> available;
  size_t p = 0, s = 0, r = 0;  // where in the reading
};

Intake::Intake(const LiveSettings& live, int64_t maxSegments)
    : settings_(live), maxSegments_(std::min(maxSegments, kMaxCapturedSegments)) {}

Status Intake::takeUp(const ManifestReading& reading, const std::string& base, LiveClock& clock,
                      double localNow, bool first) {
  const xMPD& mpd = reading.mpd;
  LiveTiming live = liveTimingOf(mpd);
  eventEnded_ = !live.dynamic || !live.minimumUpdatePeriod;
  // Once static, everything the presentation lists is there to be fetched.
  if (!live.dynamic) live.timeShiftBufferDepth.reset();
  live_ = live;
  const Presentation model = presentationOf(mpd, base);
  // Every representation with segments to address, the clock aside.
  std::vector<Found> found;
  std::vector<std::pair<size_t, size_t>> oneFile;  // (period, set) of representations of one file
  std::vector<size_t> oneFileRep;
  for (size_t p = 0; p < model.periods.size(); ++p) {
    const PeriodModel& period = model.periods[p];
    std::optional<PeriodChoice> chosen;
    if (selection_ && !selection_->keepsAll()) {
      Result<PeriodChoice> choice = choosePeriod(*selection_, period, p);
      if (!choice) continue;
      chosen = std::move(*choice);
    }
    for (size_t s = 0; s < period.sets.size(); ++s) {
      const AdaptationSetModel& set = period.sets[s];
      for (size_t r = 0; r < set.representations.size(); ++r) {
        if (chosen && !(*chosen)[s][r]) continue;
        std::optional<LiveAddressing> addressing = liveAddressingOf(set.representations[r]);
        if (!addressing) {
          oneFile.emplace_back(p, s);
          oneFileRep.push_back(r);
          continue;
        }
        found.push_back({nullptr, std::move(*addressing), period.timing, {}, p, s, r});
      }
    }
  }
  trustLists(found, clock, localNow, first);
  const double now = localNow + clock.offset;
  edge_ = live.dynamic ? now - live.availabilityStart : kInfinity;
  if (first) firstEdge_ = edge_;
  // An event also ends when its last period closes and the clock has passed its end, as a
  // reading made since then still says (an older one may not know the next period yet).
  const double readAt = (reading.readAt > 0 ? reading.readAt : localNow) + clock.offset;
  if (!model.periods.empty() && model.periods.back().timing.end &&
      readAt >= live.availabilityStart + *model.periods.back().timing.end) {
    eventEnded_ = true;
  }
  // Periods that have begun are the capture's.
  const auto begun = [&](size_t p) {
    return !live.dynamic || live.availabilityStart + model.periods[p].timing.start <= now;
  };
  const auto trackAt = [&](size_t p, size_t s, size_t r) -> LedgerTrack& {
    const PeriodModel& period = model.periods[p];
    LedgerPeriod& state = periodOf(*period.record, period.timing, p);
    if (p < reading.markups.size()) state.markup = reading.markups[p];
    state.timing = period.timing;
    const AdaptationSetModel& set = period.sets[s];
    LedgerTrack& track = trackOf(state, s, r, std::string(set.representations[r].id()));
    track.kind = trackKind(set, s);
    track.periodEnd = period.timing.end;
    return track;
  };
  for (size_t i = 0; i < oneFile.size(); ++i) {
    if (begun(oneFile[i].first))
      trackAt(oneFile[i].first, oneFile[i].second, oneFileRep[i]).asWritten = true;
  }
  std::erase_if(found, [&](const Found& f) { return !begun(f.p); });
  for (Found& f : found) {
    f.track = &trackAt(f.p, f.s, f.r);
    LedgerTrack& track = *f.track;
    track.byClock = !listsItsSegments(f.addressing);
    begunStart_ = std::max(begunStart_, f.period.start);
    track.timescale = f.addressing.timing.timescale;
    track.presentationTimeOffset = f.addressing.timing.presentationTimeOffset;
    if (track.initURL.empty()) track.initURL = f.addressing.initURL;
  }
  newestEnd_ = -kInfinity;
  listedKnown_ = -kInfinity;
  for (Found& f : found) {
    f.available = availableSegments(f.addressing.timing, f.period, live, now, kWindowLimit);
    if (!f.available.empty()) {
      const double end = f.period.start + f.available.back().end(f.addressing.timing);
      newestEnd_ = std::max(newestEnd_, end);
      if (!f.track->byClock) listedKnown_ = std::max(listedKnown_, end);
    }
  }
  if (first) chooseSpan(found);
  for (const Found& f : found) {
    for (const TimedSegment& timed : f.available) {
      if (Status full = admit(f, timed)) return full;
    }
  }
  return std::nullopt;
}

// A timeline or a list says which segments the origin has, whatever the clock says: when the
// clock puts the newest of them more than a segment in the future (or, on the first reading,
// all of them out of the window), the clock is off by what nothing in the responses showed,
// and the lists set it. Templates by duration have only the clock to go by.
void Intake::trustLists(const std::vector<Found>& found, LiveClock& clock, double localNow,
                        bool first) {
  newestListed_ = -kInfinity;
  listedTracks_ = 0;
  double trusted = -kInfinity;  // the newest end the clock may be set by
  double length = 0;
  clockAddressed_ = false;
  LiveTiming unbounded = live_;
  unbounded.timeShiftBufferDepth.reset();
  for (const Found& f : found) {
    if (!listsItsSegments(f.addressing)) {
      clockAddressed_ = true;
      continue;
    }
    const std::vector<TimedSegment> newest =
        availableSegments(f.addressing.timing, f.period, unbounded, kInfinity, 1);
    if (newest.empty()) continue;
    ++listedTracks_;
    const double end = f.period.start + newest.back().end(f.addressing.timing);
    newestListed_ = std::max(newestListed_, end);
    // A list whose segments all end before their period starts tells nothing of the clock.
    if (end > trusted && end > f.period.start + kSameTime) {
      trusted = end;
      length = end - (f.period.start + newest.back().start(f.addressing.timing));
    }
  }
  if (!live_.dynamic || !std::isfinite(trusted)) return;
  const double edge = localNow + clock.offset - live_.availabilityStart;
  double off = 0;
  if (trusted - edge > std::max(length, kSameTime)) off = trusted - edge;
  const std::optional<double>& depth = live_.timeShiftBufferDepth;
  if (first && depth && trusted < edge - *depth) off = trusted - edge;
  if (off == 0) return;
  clock.offset += off;
  if (!skewTold_) {
    skewTold_ = true;
    skewNotice_ = format(
        "[live] clock   : by %s the manifest's newest segment ends %.1f s %s the live edge; "
        "following the manifest's lists: offset %+.3f s\n",
        clock.source.c_str(), std::fabs(off), off > 0 ? "after" : "before", clock.offset);
  }
}

std::optional<std::string> Intake::takeSkewNotice() {
  std::optional<std::string> notice = std::move(skewNotice_);
  skewNotice_.reset();
  return notice;
}

LedgerPeriod& Intake::periodOf(const xPeriod& period, const PeriodTiming& timing, size_t index) {
  const std::string key =
      !period.ID.empty()
          ? "id " + period.ID
          : format("start %.3f #%llu", timing.start, static_cast<unsigned long long>(index));
  for (LedgerPeriod& state : periods_) {
    if (state.key == key) return state;
  }
  const std::string id =
      period.ID.empty() ? format("p%llu", static_cast<unsigned long long>(periods_.size())) : period.ID;
  periods_.push_back({key, id, {}, timing});
  return periods_.back();
}

LedgerTrack& Intake::trackOf(const LedgerPeriod& period, size_t set, size_t rep,
                             const std::string& id) {
  const std::string key =
      period.key + "\n" + std::to_string(set) + "\n" + (id.empty() ? std::to_string(rep) : id);
  LedgerTrack& track = tracks_[key];
  if (track.periodKey.empty()) {
    track.periodKey = period.key;
    track.periodStart = period.timing.start;
    order_.push_back(&track);
  }
  track.set = set;
  track.rep = rep;
  return track;
}

// The first reading fixes the span: from the live edge (the newest segment every
// representation has) or the oldest segment of the window, to the asked length.
void Intake::chooseSpan(const std::vector<Found>& found) {
  // The edge is in the latest period in which every track has segments (just after a
  // boundary the new period may have audio and no video yet: starting there would leave the
  // old period's audio tail alone), the window's start in the earliest that has any.
  double latestPeriod = -kInfinity;
  double earliestPeriod = kInfinity;
  std::map<double, bool> whole;  // by period start: every track has segments
  for (const Found& f : found) {
    const auto [it, added] = whole.try_emplace(f.period.start, true);
    it->second = it->second && !f.available.empty();
    if (f.available.empty()) continue;
    latestPeriod = std::max(latestPeriod, f.period.start);
    earliestPeriod = std::min(earliestPeriod, f.period.start);
  }
  double latestWhole = -kInfinity;
  for (const auto& [start, complete] : whole) {
    if (complete) latestWhole = std::max(latestWhole, start);
  }
  if (std::isfinite(latestPeriod) && !whole[latestPeriod] && std::isfinite(latestWhole))
    latestPeriod = latestWhole;
  const double asked = static_cast<double>(settings_.duration.count()) / 1000;
  if (!std::isfinite(latestPeriod)) {
    from_ = -kInfinity;  // nothing yet: the first segment to come starts the capture
    to_ = kInfinity;
    spanOpen_ = true;
    return;
  }
  // Where every track of the latest period has a segment under way, and where every track of
  // the earliest has one in the window: each track then starts with the segment that covers
  // that instant, so none starts a whole segment after the others.
  double newestStart = -kInfinity;
  double oldestStart = -kInfinity;
  double edge = -kInfinity;
  for (const Found& f : found) {
    if (f.available.empty()) continue;
    const SegmentTiming& timing = f.addressing.timing;
    if (f.period.start == latestPeriod)
      newestStart = std::max(newestStart, f.period.start + f.available.back().start(timing));
    if (f.period.start == earliestPeriod)
      oldestStart = std::max(oldestStart, f.period.start + f.available.front().start(timing));
    edge = std::max(edge, f.period.start + f.available.back().end(timing));
  }
  const bool window = settings_.fromWindow || settings_.span == LiveSettings::Span::kWindow;
  from_ = window ? oldestStart : newestStart;
  switch (settings_.span) {
    case LiveSettings::Span::kWindow:
      to_ = edge;
      break;
    case LiveSettings::Span::kDuration:
      to_ = from_ + asked;
      break;
    case LiveSettings::Span::kUntilEnd:
      to_ = kInfinity;
      break;
  }
}

// A segment is known by what it is: by its URL in a list (a sliding list's period may start
// somewhere new on every reading), else by its media time, both on the track's timeline as it
// was when the track was first seen.
Status Intake::admit(const Found& f, const TimedSegment& timed) {
  LedgerTrack& track = *f.track;
  const SegmentTiming& timing = f.addressing.timing;
  const double start = f.period.start + timed.start(timing);
  const double end = f.period.start + timed.end(timing);
  if (spanOpen_) {
    // The capture starts with the first segment that comes.
    spanOpen_ = false;
    from_ = start;
    if (settings_.span == LiveSettings::Span::kDuration)
      to_ = from_ + static_cast<double>(settings_.duration.count()) / 1000;
  }
  // A segment belongs to the capture when most of it lies inside the span: tracks whose
  // segments end at different times then start within half a segment of each other.
  if ((start + end) / 2 < from_ - kSameTime || start >= to_ - kSameTime) return std::nullopt;
  const std::string url = liveSegmentURL(f.addressing, timed);
  if (url.empty()) return std::nullopt;
  const double moved = f.period.start - track.periodStart;
  const int64_t time =
      timed.time + static_cast<int64_t>(std::llround(moved * static_cast<double>(track.timescale)));
  if (f.addressing.list) {
    if (!track.listed.try_emplace(url, time).second) return std::nullopt;
  }
  auto [it, added] = track.segments.try_emplace(time);
  LedgerSegment& segment = it->second;
  if (!added) {
    // A refresh may sign the same segment's URL anew; the newest one is fetched.
    if (segment.state == SegmentState::kWaiting) segment.url = url;
    return std::nullopt;
  }
  if (++held_ > maxSegments_) {
    return Error(format("too many segments in the live capture: more than %lld",
                        static_cast<long long>(maxSegments_)));
  }
  const PeriodTiming period{f.period.start, std::nullopt};
  segment.time = time;
  segment.duration = timed.duration;
  segment.url = url;
  segment.start = start;
  segment.end = end;
  segment.availableFrom = availableFrom(timed, timing, period, live_);
  segment.availableUntil = availableUntil(timed, timing, period, live_);
  segment.completeAt = live_.availabilityStart + end;
  segment.nextAsk = segment.availableFrom;
  longest_ = std::max(longest_, end - start);
  shortest_ = std::min(shortest_, end - start);
  waiting_.push_back({&track, &segment});
  return std::nullopt;
}

}  // namespace plenvik
