/*
 * Judges a live source by elapsed time: the presentation's edge against the newest segment end,
 * and local time against an outage's first failed read. A stall that flow reports stays marked
 * until listed sees growth.
 */
#include "live/watch.h"

#include <algorithm>
#include <cmath>

namespace plenvik {

bool StallWatch::listed(double newestEnd) {
  if (any_ && newestEnd <= newest_ + 1e-3) return false;
  newest_ = newestEnd;
  any_ = true;
  const bool recovered = reported_;
  reported_ = false;
  return recovered;
}

double StallWatch::overdue(double edge, double segment) const {
  if (!any_ || !std::isfinite(edge)) return 0;
  return std::max(0.0, edge - (newest_ + segment));
}

Flow StallWatch::flow(double edge, double segment, double limit, std::optional<double> window) {
  const double late = overdue(edge, segment);
  // With a zero segment length the first test lets 0 s late through; the second keeps that
  // flowing.
  if (late < kStallSegments * segment || late <= 0) return Flow::kFlowing;
  reported_ = true;
  if (late >= std::max(limit, window.value_or(0))) return Flow::kDead;
  return Flow::kStalled;
}

bool OutageWatch::failed(double now) {
  ++failures_;
  // Later failures keep the first one's time, from which givesUp and recovered measure.
  if (since_) return false;
  since_ = now;
  return true;
}

std::optional<double> OutageWatch::recovered(double now) {
  failures_ = 0;
  if (!since_) return std::nullopt;
  const double lasted = now - *since_;
  since_.reset();
  return lasted;
}

double OutageWatch::retryIn() const {
  // Failures 1 to 5 give 1, 2, 4, 8 and 10 s (16 capped).
  return std::min(10.0, std::pow(2.0, std::max(0, failures_ - 1)));
}

bool OutageWatch::givesUp(double now, double limit, std::optional<double> windowLeft) const {
  if (!since_) return false;
  return now - *since_ >= limit && (!windowLeft || *windowLeft <= 0);
}

}  // namespace plenvik
