/*
 * Turns a fetch's failed attempt into the wait that follows it, and sleeps through such a wait
 * while watching for a cancel.
 */
#include "transfer/retry.h"

#include <algorithm>
#include <utility>

namespace plenvik {

std::chrono::milliseconds retryWait(int attempt, std::chrono::milliseconds unit) {
  return attempt * unit;
}

std::chrono::milliseconds Attempts::failed(Error error, Failure failure) {
  // Counted before the wait is computed, so with a 500 ms unit the first failure waits 500 ms, not
  // zero.
  ++number_;
  last_ = std::move(error);
  switch (failure) {
    case Failure::kExchange:
      return retryWait(number_, waitUnit_);
    case Failure::kBody:
      return std::chrono::milliseconds(0);
    case Failure::kPermanent:
      stopped_ = true;
      return std::chrono::milliseconds(0);
  }
  return std::chrono::milliseconds(0);
}

Error interruptedError() { return Error("interrupted"); }

bool waitUnlessCancelled(const ClientSettings& settings, std::chrono::milliseconds wait) {
  if (!settings.cancelled) {
    if (wait.count() > 0) settings.sleep(wait);
    return false;
  }
  constexpr std::chrono::milliseconds kSlice{100};
  while (wait.count() > 0) {
    if (settings.cancelled()) return true;
    // A wait of 250 ms passes as 100, 100 and 50.
    const std::chrono::milliseconds slice = std::min(wait, kSlice);
    settings.sleep(slice);
    wait -= slice;
  }
  // Catches a cancel during the last slice, or a zero wait that skipped the loop.
  return settings.cancelled();
}

}  // namespace plenvik
