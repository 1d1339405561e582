// Whose clock a live capture follows. Segments become available on the server's clock, which
// may be far from ours: the manifest's UTCTiming names a source, else the manifest response's
// Date header tells the server's time, else there is only the local clock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "manifest/model.h"
#include "transfer/fetcher.h"

namespace plenvik {

struct LiveClock {
  double offset = 0;  // seconds to add to the local clock
  std::string source = "the local clock";
};

// `date` is the Date header of the manifest's response, which came at `receivedAt`; `localNow`
// reads the local clock (seconds since the epoch) for the sources that are asked now.
LiveClock establishClock(Fetcher& client, const xMPD& mpd, std::string_view manifestURL,
                         std::string_view date, double receivedAt,
                         const std::function<double()>& localNow);

}  // namespace plenvik
