// What a live capture holds: every segment it took up, by representation and period, with its
// state, and how that becomes the periods of the static copy. Pure: no network, clock or disk,
// so the assembly is tested on tables.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manifest/live_timing.h"
#include "mirror/static_copy.h"

namespace plenvik {

enum class SegmentState { kWaiting, kDone, kFailed, kMissed };

struct LedgerSegment {
  // Media time on the representation's own timeline, which stays put: a period whose start
  // moves on every refresh (a sliding SegmentList) is read against where it first started.
  int64_t time = 0;
  int64_t duration = 0;
  std::string url;
  double start = 0;  // on the presentation's timeline, seconds since availabilityStartTime
  double end = 0;
  double availableFrom = 0;   // wall clock
  double availableUntil = 0;  // wall clock
  double completeAt = 0;      // wall clock: its end, whatever availabilityTimeOffset says
  // A segment that the origin did not have yet when asked: how often it said so, and when it is
  // asked for again (wall clock).
  int told = 0;
  double nextAsk = 0;
  SegmentState state = SegmentState::kWaiting;
};

struct LedgerTrack {
  std::string periodKey;
  size_t set = 0;
  size_t rep = 0;
  // What the track carries ("video", "audio", or its set's place when the manifest does not
  // say): a copied period holds every kind the capture has, or is left out.
  std::string kind;
  bool asWritten = false;  // one file: fetched by the copy afterwards, as written
  // Its segments follow from the clock alone (a template by duration): the manifest does not
  // say which ones the origin has, only a fetch does.
  bool byClock = false;
  int64_t timescale = 1;
  int64_t presentationTimeOffset = 0;
  double periodStart = 0;  // where the period started when the track was first seen
  std::optional<double> periodEnd;  // on the presentation's timeline, once known
  std::string initURL;
  std::map<int64_t, LedgerSegment> segments;  // by media time
  std::map<std::string, int64_t> listed;      // a list's segments: media time by URL
  // The newest end among fetched segments, and among those fetched or given up.
  double newestDone = -std::numeric_limits<double>::infinity();
  double newestSettled = -std::numeric_limits<double>::infinity();
};

struct LedgerPeriod {
  std::string key;
  std::string id;
  std::string markup;
  PeriodTiming timing;
};

struct Assembly {
  std::vector<CapturedPeriod> periods;
  double duration = 0;  // of the copy, seconds; below zero when not known
  size_t gaps = 0;
  size_t slivers = 0;  // stretches left out because they lacked a kind of track
};

// The copy of what was captured from `from` on: per period, the stretches without a gap, each a
// period of the copy, starting where every track has media and ending where the first ends.
Assembly assembleCopy(const std::vector<LedgerPeriod>& periods,
                      const std::vector<const LedgerTrack*>& tracks, double from);

}  // namespace plenvik
