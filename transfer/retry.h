// The one retry rule of every fetch, the manifest read into memory and the file batch alike:
// at most kAttempts attempts, and after each failure one of three follow-ups, by its kind.
//
// - kExchange: the request or its response failed (no connection, a timeout, a status of 400
//   or more, a body cut short). The server or the path may recover, so the next attempt waits
//   attempt × waitUnit (0.5, 1, 1.5, 2, 2.5 s); the wait follows the last attempt too.
// - kBody: a whole response came, but its body cannot take its place (an empty body, a
//   rename that failed). Waiting changes nothing the server did: the next attempt starts at once.
// - kPermanent: every attempt would fail the same way (a request that cannot be made, a body
//   above the memory cap). Nothing follows: the fetch ends with this error at once.
//
// What counts as a failure is the fetch's own affair: an empty body fails a file, which would
// leave nothing to put in place, but not a manifest, whose reader decides what an empty one means.
#pragma once

#include <chrono>

#include "platform/error.h"
#include "transfer/settings.h"

namespace plenvik {

inline constexpr int kAttempts = 5;

enum class Failure { kExchange, kBody, kPermanent };

// The wait that follows failed attempt `attempt` (1-based) when its failure is kExchange.
std::chrono::milliseconds retryWait(int attempt, std::chrono::milliseconds unit);

// The attempts of one fetch: counts them and keeps the last failure, which is what the fetch
// returns when none succeeds.
class Attempts {
 public:
  explicit Attempts(std::chrono::milliseconds waitUnit) : waitUnit_(waitUnit) {}

  // Records the failure of the current attempt; returns the wait that follows it (zero: none).
  std::chrono::milliseconds failed(Error error, Failure failure);
  // Whether another attempt follows the failed one (after its wait).
  bool another() const { return !stopped_ && number_ < kAttempts; }
  const Error& last() const { return last_; }

 private:
  std::chrono::milliseconds waitUnit_;
  int number_ = 0;  // failed attempts so far
  bool stopped_ = false;
  Error last_{""};
};

// What every fetch ends with once the settings' `cancelled` hook says so: "interrupted", a
// kPermanent failure.
Error interruptedError();
inline bool isCancelled(const ClientSettings& settings) {
  return settings.cancelled && settings.cancelled();
}

// The wait between attempts through the settings' sleep, in slices of at most 100 ms while a
// cancel hook is set, so that a cancel cuts it short. Returns whether it was cut short (or
// cancelled before it began).
bool waitUnlessCancelled(const ClientSettings& settings, std::chrono::milliseconds wait);

}  // namespace plenvik
