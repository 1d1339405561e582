// The one retry rule of every fetch, the manifest read into memory and the file batch alike:
// at most `attempts` attempts (the settings'; -tries), and after each failure one of three
// follow-ups, by its kind.
//
// - kExchange: the request or its response failed (no connection, a timeout, a status of 400
//   or more, a body cut short). The server or the path may recover, so the next attempt waits:
//   as long as a 429 or 503 answer's Retry-After asks, up to the settings' retryAfterLimit, and
//   without one attempt × waitUnit (0.5, 1, 1.5, 2, 2.5 s), a wait that follows the last
//   attempt too. A Retry-After speaks of the next request only: after the last attempt there
//   is none, and nothing is waited for.
// - kBody: a whole response came, but its body cannot take its place (an empty body, a
//   rename that failed). Waiting changes nothing the server did: the next attempt starts at once.
// - kBusy: a 429 (too many requests) to a request sent beside others to the same host. The run
//   went too fast, not the file: it waits as kExchange does, but the attempt is not counted,
//   and the host's concurrency is lowered instead (host_pacer.h), so that the file is not worn
//   out by being the one that finds the host's limit again and again. A 429 to a request that
//   ran alone toward its host counts.
// - kPermanent: every attempt would fail the same way (a request that cannot be made, a
//   certificate that does not verify, a body above the memory cap). Nothing follows: the fetch
//   ends with this error at once.
//
// What counts as a failure is the fetch's own affair: an empty body fails a file, which would
// leave nothing to put in place, but not a manifest, whose reader decides what an empty one means.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/error.h"
#include "transfer/settings.h"

namespace plenvik {

enum class Failure { kExchange, kBody, kBusy, kPermanent };

// The wait that follows failed attempt `attempt` (1-based) when its failure is kExchange and
// the answer asked for no wait of its own.
std::chrono::milliseconds retryWait(int attempt, std::chrono::milliseconds unit);

// How long a Retry-After value asks the next request to wait: delay-seconds ("120"), or an
// HTTP date taken against the answer's own Date header when it has one (`date`, else empty),
// so that a server whose clock is off still means what it says, and else against `nowSeconds`,
// the local clock in seconds since the epoch. A date gone by asks for no wait; a value that is
// neither form asks for nothing (nullopt).
std::optional<std::chrono::milliseconds> retryAfterDelay(std::string_view value,
                                                         std::string_view date, double nowSeconds);

// The attempts of one fetch: counts them and keeps the last failure, which is what the fetch
// returns when none succeeds.
class Attempts {
 public:
  explicit Attempts(const ClientSettings& settings)
      : waitUnit_(settings.waitUnit),
        retryAfterLimit_(settings.retryAfterLimit),
        allowed_(settings.attempts < 1 ? 1 : settings.attempts) {}

  // Records the failure of the current attempt; returns the wait that follows it (zero: none).
  // `asked`: the wait the answer asked for (a Retry-After), when it did.
  std::chrono::milliseconds failed(Error error, Failure failure,
                                   std::optional<std::chrono::milliseconds> asked = std::nullopt);
  // Whether another attempt follows the failed one (after its wait).
  bool another() const { return !stopped_ && number_ < allowed_; }
  const Error& last() const { return last_; }

 private:
  std::chrono::milliseconds waitUnit_;
  std::chrono::milliseconds retryAfterLimit_;
  int allowed_;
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
