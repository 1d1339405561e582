// The live capture's book of segments: which segments of each reading of the manifest it wants
// (the span chosen on the first reading, what is available by the clock), which are settled,
// and when the capture has what it came for. No network and no clock of its own: the capture
// hands it each reading and the time, so tests drive it on tables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manifest/live_timing.h"
#include "platform/error.h"
#include "live/clock.h"
#include "manifest/selection.h"
#include "live/ledger.h"
#include "live/refresher.h"
#include "live/settings.h"
#include "live/watch.h"

namespace plenvik {

struct Due {
  std::string url;
  LedgerTrack* track = nullptr;
  LedgerSegment* segment = nullptr;  // null for an initialization
};

struct Counts {
  size_t done = 0;
  size_t failed = 0;
  size_t missed = 0;
};

class Intake {
 public:
  Intake(const LiveSettings& live, int64_t maxSegments);

  // Takes up every segment of this reading that is available at `localNow` (the local clock;
  // `clock` turns it into the server's) and belongs to the capture; the first reading fixes
  // the span. Where the clock says the manifest's lists are not there yet (or all gone), the
  // lists are trusted and `clock` is set by them. Fails only when the capture holds too many
  // segments.
  Status takeUp(const ManifestReading& reading, const std::string& base, LiveClock& clock,
                double localNow, bool first);
  // The line saying the clock was set by the lists, once.
  std::optional<std::string> takeSkewNotice();
  // Only the representations this chooses are taken up, period by period; a period in which it
  // cannot choose gives nothing (the capture refuses a first reading like that).
  void choose(const TrackSelection* selection) { selection_ = selection; }

  // The waiting segments to ask for at `now` (the server's clock) and the initializations not
  // yet asked for; segments that left the window meanwhile are missed. A segment that was not
  // there yet is asked for again on its schedule (live/waiting.h), and of those of one
  // representation only the oldest and the newest: the origin writes a representation's
  // segments in order, so the others come after the oldest, and the newest tells when the
  // stream goes on after a hole.
  std::vector<Due> due(double now);
  void settle(const Due& due, SegmentState state);
  // The origin does not have it yet (asked at `now`, the server's clock): it waits to be asked
  // for again, until it leaves the window or has been complete for the stall bound.
  void notThere(const Due& due, double now);
  // Segments asked for and not there yet, waiting to be asked again.
  size_t notThereYet() const;
  // The stream stopped: the segments it never made after the newest that came are no gaps of
  // the copy but what was never there.
  void forgetUnmade();

  // Why the capture is over, by the span asked for and the event; none while it goes on.
  std::optional<std::string> ended() const;
  // When (the server's clock) something may next be due.
  double nextDue(double now) const;
  Assembly assemble() const;
  // Why nothing was captured: the clock, the window, what the manifest held.
  std::string explainNothing(const LiveClock& clock) const;

  // Notes in `watch` the newest end of a segment the origin is known to have (one listed; for
  // segments addressed by the clock alone, one fetched; while none ever was, the capture's
  // start); true when the stream recovered from a stall.
  bool listedGrew(StallWatch& watch) const;
  // Whether every representation's segments follow from the clock alone: the manifest's
  // update period then says nothing of when segments come.
  bool onlyByClock() const { return clockAddressed_ && listedTracks_ == 0; }

  const LiveTiming& timing() const { return live_; }
  const Counts& counts() const { return counts_; }
  double from() const { return from_; }
  double edge() const { return edge_; }  // the live edge on the presentation's timeline
  double newestEnd() const { return newestEnd_; }
  double capturedEnd() const;
  double behind() const;
  // The typical segment length, seconds (2 until one is seen).
  double segmentLength() const;

 private:
  const TrackSelection* selection_ = nullptr;
  struct Found;
  LedgerPeriod& periodOf(const xPeriod& period, const PeriodTiming& timing, size_t index);
  LedgerTrack& trackOf(const LedgerPeriod& period, size_t set, size_t rep, const std::string& id);
  void trustLists(const std::vector<Found>& found, LiveClock& clock, double localNow, bool first);
  void chooseSpan(const std::vector<Found>& found);
  Status admit(const Found& f, const TimedSegment& timed);
  double reachedEnd(bool done) const;
  bool waitingIn(const LedgerTrack& track) const;
  struct Told;
  Told toldSpans() const;
  bool askable(const LedgerTrack& track, const LedgerSegment& segment, const Told& told) const;
  bool givenUp(const LedgerSegment& segment, double now) const;

  const LiveSettings& settings_;
  int64_t maxSegments_;
  LiveTiming live_;
  std::vector<LedgerPeriod> periods_;
  std::map<std::string, LedgerTrack> tracks_;
  std::vector<LedgerTrack*> order_;  // tracks in the order first seen
  std::map<std::string, bool> initsAsked_;
  std::vector<std::pair<LedgerTrack*, LedgerSegment*>> waiting_;
  Counts counts_;
  double from_ = -std::numeric_limits<double>::infinity();
  double to_ = std::numeric_limits<double>::infinity();
  bool spanOpen_ = false;
  bool eventEnded_ = false;
  bool clockAddressed_ = false;  // some track's segments follow from the clock alone
  double newestEnd_ = -std::numeric_limits<double>::infinity();  // of segments available
  double newestListed_ = -std::numeric_limits<double>::infinity();  // of any list, clock aside
  // The newest end of an available segment of a list or timeline, and of a fetched one of a
  // representation addressed by the clock.
  double listedKnown_ = -std::numeric_limits<double>::infinity();
  double fetchedByClock_ = -std::numeric_limits<double>::infinity();
  // Until a segment is known, the stall watch counts from the capture's start: the edge at the
  // first reading or, later, the start of the latest period that has begun.
  double firstEdge_ = -std::numeric_limits<double>::infinity();
  double begunStart_ = -std::numeric_limits<double>::infinity();
  size_t listedTracks_ = 0;
  double edge_ = -std::numeric_limits<double>::infinity();
  double longest_ = 0;
  double shortest_ = std::numeric_limits<double>::infinity();
  int64_t held_ = 0;
  std::optional<std::string> skewNotice_;
  bool skewTold_ = false;
};

}  // namespace plenvik
