#include "transfer/retry.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/civil_time.h"
#include "platform/text.h"

namespace plenvik {
namespace {

// Far beyond any limit a client sets, and small enough that no sum of them overflows.
constexpr int64_t kLongestDelaySeconds = int64_t{1} << 31;

}  // namespace

std::chrono::milliseconds retryWait(int attempt, std::chrono::milliseconds unit) {
  return attempt * unit;
}

std::optional<std::chrono::milliseconds> retryAfterDelay(std::string_view value,
                                                         std::string_view date, double nowSeconds) {
  value = trimUnicodeSpace(value);
  if (value.empty()) return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    const std::optional<uint64_t> seconds = decimalDigits(value);
    return std::chrono::seconds(seconds ? std::min<uint64_t>(*seconds, kLongestDelaySeconds)
                                        : kLongestDelaySeconds);
  }
  const std::optional<double> until = parseHttpDate(value);
  if (!until) return std::nullopt;
  const std::optional<double> sent = parseHttpDate(trimUnicodeSpace(date));
  const double seconds = std::clamp(*until - sent.value_or(nowSeconds), 0.0,
                                    static_cast<double>(kLongestDelaySeconds));
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(seconds * 1000)));
}

std::chrono::milliseconds Attempts::failed(Error error, Failure failure,
                                           std::optional<std::chrono::milliseconds> asked) {
  last_ = std::move(error);
  if (failure == Failure::kBusy) {
    if (asked) return std::min(*asked, retryAfterLimit_);
    return retryWait(number_ + 1, waitUnit_);
  }
  ++number_;
  switch (failure) {
    case Failure::kExchange:
      if (asked) return another() ? std::min(*asked, retryAfterLimit_) : std::chrono::milliseconds(0);
      return retryWait(number_, waitUnit_);
    case Failure::kBody:
    case Failure::kBusy:
      return std::chrono::milliseconds(0);
    case Failure::kPermanent:
      stopped_ = true;
      return std::chrono::milliseconds(0);
  }
  return std::chrono::milliseconds(0);
}

Error interruptedError() { return Error("interrupted", ErrorKind::kInterrupted); }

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
