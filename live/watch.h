// The live capture's two watches over its source, pure and tested on tables: whether the stream
// still grows (an encoder that died leaves its manifest served unchanged), and whether the
// manifest can still be read (an origin that stops answering for a while).
#pragma once

#include <optional>

namespace plenvik {

// A segment this many segment lengths past when it was due means the stream has stalled.
inline constexpr double kStallSegments = 3;

enum class Flow {
  kFlowing,
  kStalled,  // no new segment for several segment lengths past when the next was due
  kDead,     // so for the bound: the capture ends
};

class StallWatch {
 public:
  // Notes the newest end of any listed segment (seconds on the presentation's timeline).
  // True when it grew after a stall was reported: the stream recovered.
  bool listed(double newestEnd);
  // How long past due the next segment is at `edge` (the presentation's clock), given the
  // segment length; 0 while nothing is listed.
  double overdue(double edge, double segment) const;
  // The state at `edge`: dead once overdue by `limit` and by the window (never sooner than a
  // player could still catch up from it).
  Flow flow(double edge, double segment, double limit, std::optional<double> window);
  bool reported() const { return reported_; }
  bool any() const { return any_; }  // whether anything was noted yet

 private:
  double newest_ = 0;
  bool any_ = false;
  bool reported_ = false;
};

// Reading the manifest again failed: when to try once more, and when to give up.
class OutageWatch {
 public:
  // Notes a failed read at `now` (local seconds); true for the first of an outage.
  bool failed(double now);
  // Notes a good read; the outage's length when one ended.
  std::optional<double> recovered(double now);
  bool out() const { return since_.has_value(); }
  // Seconds until the next attempt: doubling from one up to ten.
  double retryIn() const;
  // An outage ends the capture once it has lasted `limit` and the segments already captured
  // have left the window (`windowLeft`, seconds from now until the newest leaves it; none: no
  // window, the limit alone decides).
  bool givesUp(double now, double limit, std::optional<double> windowLeft) const;

 private:
  std::optional<double> since_;
  int failures_ = 0;
};

}  // namespace plenvik
