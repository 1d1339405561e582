#include "live/waiting.h"

#include <algorithm>
#include <cmath>

namespace plenvik {
namespace {

// No pause is shorter than this, so a sliver of a segment cannot make a storm.
constexpr double kShortestPause = 0.05;
// The segment length assumed when none is known.
constexpr double kAssumedSegment = 2.0;

}  // namespace

double nextAsk(int told, double askedAt, double completeAt, double segment) {
  const double unit = segment > 0 && std::isfinite(segment) ? segment : kAssumedSegment;
  const double share = std::ldexp(1.0, std::clamp(told, 1, kPatientAsk) - 1) / 8;  // 1/8 to 1
  const double pause = std::max(kShortestPause, unit * share);
  return std::max(askedAt + pause, completeAt);
}

}  // namespace plenvik
