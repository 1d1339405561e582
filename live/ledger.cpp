#include "live/ledger.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "platform/format.h"

namespace plenvik {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Two times closer than this are one: timelines in different timescales round differently.
constexpr double kSameTime = 1e-3;

using Span = std::pair<double, double>;
using Kept = std::vector<std::pair<const LedgerTrack*, std::vector<const LedgerSegment*>>>;

double middle(const LedgerSegment& segment) { return (segment.start + segment.end) / 2; }

// The stretches of one period without a gap: a gap is where any representation lacks a segment
// it should have, and not every player crosses a jump in a timeline.
std::vector<Span> spansOf(const std::vector<const LedgerTrack*>& tracks, double from, size_t& gaps,
                          bool& anyMedia) {
  std::vector<Span> holes;
  double first = kInfinity;
  double last = -kInfinity;
  for (const LedgerTrack* track : tracks) {
    // A representation none of whose segments came is left out (its failures are listed); it
    // makes no gap in the others.
    if (track->newestDone == -kInfinity) continue;
    const LedgerSegment* previous = nullptr;
    for (const auto& [time, segment] : track->segments) {
      if (segment.state == SegmentState::kWaiting) continue;  // the capture ended first
      if (segment.state != SegmentState::kDone) {
        holes.emplace_back(segment.start, segment.end);
        continue;
      }
      if (previous && segment.start > previous->end + kSameTime)
        holes.emplace_back(previous->end, segment.start);
      first = std::min(first, segment.start);
      last = std::max(last, segment.end);
      previous = &segment;
    }
  }
  anyMedia = std::isfinite(first);
  std::vector<Span> spans;
  if (!anyMedia) return spans;
  std::sort(holes.begin(), holes.end());
  double at = std::max(first, from);
  double holeEnd = -kInfinity;  // of the gap being merged
  for (const auto& [start, end] : holes) {
    if (end <= at) continue;
    if (start > holeEnd + kSameTime) ++gaps;  // holes that touch are one gap
    holeEnd = std::max(holeEnd, end);
    if (start > at + kSameTime) spans.emplace_back(at, start);
    at = std::max(at, end);
  }
  if (last > at + kSameTime) spans.emplace_back(at, last);
  return spans;
}

// The segments of each track that belong to stretch `i`: each goes to the stretch it starts in,
// or, starting in a gap but reaching past it, to the stretch after the gap. The piece starts
// where every track has media (a track whose first segment begins a little earlier reaches
// before the period by that little, which players play from; one that began later would leave
// a hole at the start, which dash.js seeks over) and ends where the first track ends: a segment
// lying mostly past that end is dropped, as one mostly before the start never came in.
Kept keptIn(const std::vector<const LedgerTrack*>& tracks, const std::vector<Span>& spans,
            size_t i, double& start, double& end) {
  Kept kept;
  const double lower = i == 0 ? -kInfinity : spans[i - 1].second;
  for (const LedgerTrack* track : tracks) {
    if (track->asWritten) {
      if (i == 0) kept.push_back({track, {}});
      continue;
    }
    std::vector<const LedgerSegment*> mine;
    for (const auto& [time, segment] : track->segments) {
      if (segment.state != SegmentState::kDone) continue;
      if (middle(segment) < spans[i].first - kSameTime) continue;
      if (segment.start >= spans[i].second - kSameTime) continue;
      if (segment.start < lower - kSameTime) continue;
      mine.push_back(&segment);
    }
    if (!mine.empty()) kept.push_back({track, std::move(mine)});
  }
  start = -kInfinity;
  for (const auto& [track, mine] : kept) {
    if (!mine.empty()) start = std::max(start, mine.front()->start);
  }
  // Dropping a segment may end its track earlier: settle on an end no track passes by most of
  // a segment.
  for (bool changed = true; changed;) {
    changed = false;
    end = spans[i].second;
    for (const auto& [track, mine] : kept) {
      if (!mine.empty()) end = std::min(end, mine.back()->end);
    }
    for (auto& [track, mine] : kept) {
      while (mine.size() > 1 && middle(*mine.back()) > end + kSameTime) {
        mine.pop_back();
        changed = true;
      }
    }
  }
  return kept;
}

CapturedTrack capturedOf(const LedgerTrack& track, const std::vector<const LedgerSegment*>& mine,
                         double start) {
  CapturedTrack captured;
  captured.set = track.set;
  captured.rep = track.rep;
  captured.asWritten = track.asWritten;
  if (track.asWritten) return captured;
  captured.timescale = track.timescale;
  const double offset = start - track.periodStart;
  // Rounded down, so that no track's first segment lands a tick before the period.
  captured.presentationTimeOffset =
      track.presentationTimeOffset +
      static_cast<int64_t>(std::floor(offset * static_cast<double>(track.timescale)));
  captured.initURL = track.initURL;
  for (const LedgerSegment* segment : mine)
    captured.segments.push_back({segment->time, segment->duration, segment->url});
  return captured;
}

// A period of representations of one file each: copied as written, as long as it lasts.
std::optional<CapturedPeriod> wholePeriod(const LedgerPeriod& period,
                                          const std::vector<const LedgerTrack*>& tracks) {
  CapturedPeriod piece;
  piece.markup = period.markup;
  piece.id = period.id;
  for (const LedgerTrack* track : tracks) {
    if (!track->asWritten) continue;
    CapturedTrack captured;
    captured.set = track->set;
    captured.rep = track->rep;
    captured.asWritten = true;
    piece.tracks.push_back(captured);
  }
  if (piece.tracks.empty()) return std::nullopt;
  const PeriodTiming& timing = period.timing;
  piece.duration = timing.end && *timing.end > timing.start ? *timing.end - timing.start : -1;
  return piece;
}

struct Piece {
  CapturedPeriod period;
  std::set<std::string> kinds;
};

}  // namespace

Assembly assembleCopy(const std::vector<LedgerPeriod>& periods,
                      const std::vector<const LedgerTrack*>& tracks, double from) {
  Assembly assembly;
  std::vector<Piece> pieces;
  std::set<std::string> kinds;  // of the whole capture
  for (const LedgerPeriod& period : periods) {
    std::vector<const LedgerTrack*> mine;
    for (const LedgerTrack* track : tracks) {
      if (track->periodKey == period.key) mine.push_back(track);
    }
    bool anyMedia = false;
    const std::vector<Span> spans = spansOf(mine, from, assembly.gaps, anyMedia);
    if (!anyMedia) {
      if (std::optional<CapturedPeriod> whole = wholePeriod(period, mine)) {
        Piece piece{std::move(*whole), {}};
        for (const LedgerTrack* track : mine) piece.kinds.insert(track->kind);
        kinds.insert(piece.kinds.begin(), piece.kinds.end());
        pieces.push_back(std::move(piece));
      }
      continue;
    }
    for (size_t i = 0; i < spans.size(); ++i) {
      double start = 0;
      double end = 0;
      const Kept kept = keptIn(mine, spans, i, start, end);
      Piece piece;
      piece.period.markup = period.markup;
      piece.period.id = i == 0 ? period.id
                               : period.id + format("-%llu", static_cast<unsigned long long>(i + 1));
      for (const auto& [track, segments] : kept) {
        piece.period.tracks.push_back(capturedOf(*track, segments, start));
        piece.kinds.insert(track->kind);
      }
      if (piece.period.tracks.empty()) continue;
      if (!std::isfinite(start)) start = spans[i].first;  // one-file representations only
      // A source that stopped in the middle of a segment says where its period ended: the
      // last segment is shorter than its nominal length.
      if (period.timing.end) end = std::min(end, *period.timing.end);
      piece.period.duration = std::max(0.0, end - start);
      kinds.insert(piece.kinds.begin(), piece.kinds.end());
      pieces.push_back(std::move(piece));
    }
  }
  // A stretch that lacks a kind of track the capture has (the tail of a period's audio before
  // the video of the next) is one players refuse: it is left out, a gap when media is on both
  // sides of it.
  double at = 0;
  bool keptBefore = false;
  bool droppedSince = false;
  for (Piece& piece : pieces) {
    if (piece.kinds != kinds) {
      ++assembly.slivers;
      droppedSince = keptBefore;
      continue;
    }
    if (droppedSince) ++assembly.gaps;
    droppedSince = false;
    keptBefore = true;
    piece.period.start = at;
    at = piece.period.duration >= 0 && at >= 0 ? at + piece.period.duration : -kInfinity;
    assembly.periods.push_back(std::move(piece.period));
  }
  assembly.duration = std::isfinite(at) ? at : -1;
  return assembly;
}

}  // namespace plenvik
