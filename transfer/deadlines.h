// The time bounds of one exchange, set from the client's settings in one place: the overall
// bound (the whole exchange of a manifest, or a file's exchange until its body starts), and per
// hop the connect, TLS handshake and response-header bounds and the stall floor of a kept body.
// libcurl has knobs for the connect phase as a whole and the whole transfer only; everything
// else is checked from the hop's progress callback through `passed`.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

#include "transfer/settings.h"

namespace plenvik {

struct Hop;

// How far the overall bound reaches. A manifest is held in memory, so its whole exchange is
// bounded; a file's body may take as long as it keeps arriving (a 200 MB file at 1 MB/s needs
// more than three minutes), so there the bound ends once the body starts and the stall cut-off
// takes over.
enum class Bound { kWholeExchange, kUntilBody };

class Deadlines {
 public:
  Deadlines(const ClientSettings& settings, Bound bound, Clock::time_point start)
      : settings_(&settings), bound_(bound), overall_(start + settings.overallTimeout) {}

  // Whether the overall bound has passed before the next hop could start.
  bool overBeforeHop(Clock::time_point now) const { return now >= overall_; }
  // libcurl's own timeout for the next hop, in ms: what is left of a whole exchange's bound, or
  // none (0) for a file, whose bound the progress callback checks until its body starts.
  long libcurlTimeoutMs(Clock::time_point now) const;
  // Why the hop must stop at `now`, having received `received` bytes of its body, if it must.
  // Moves the hop's stall mark. The hop's connection time must be current.
  std::optional<std::string> passed(Hop& hop, Clock::time_point now, curl_off_t received) const;

  // libcurl's connect timeout for every handle, in ms: a backstop over the TCP connection and
  // the TLS handshake together, which `passed` also times apart.
  static long libcurlConnectTimeoutMs(const ClientSettings& settings);

 private:
  std::optional<std::string> stalled(Hop& hop, Clock::time_point now, curl_off_t received) const;

  const ClientSettings* settings_;
  Bound bound_;
  Clock::time_point overall_;
};

}  // namespace plenvik
