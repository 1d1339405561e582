// How a live capture fetches the segments that have become available: one batch at a time, each
// file reported as it ends with the bytes it brought. Tests replace it with an in-process one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mirror/layout.h"
#include "platform/error.h"
#include "transfer/client.h"

namespace plenvik {

class LiveFetcher {
 public:
  virtual ~LiveFetcher() = default;
  // Fetches every URL into the copy; `done` is called once per index, from any thread, never
  // twice at once, with the bytes the fetch wrote (none for a file that was in place already).
  using Done = std::function<void(size_t index, const Status& result, uint64_t bytes)>;
  virtual void fetch(const std::vector<std::string>& urls, const Done& done) = 0;
};

// Over HTTP into the copy's layout. Its retries of a refusal fit in about one segment of
// `segmentSeconds`: a segment asked for a little early (clocks differ) comes soon, and one that
// never comes is a gap, not a stall.
std::unique_ptr<LiveFetcher> httpLiveFetcher(const ClientSettings& settings, double segmentSeconds,
                                             const Layout& layout, std::string outDir,
                                             int64_t workers, bool force);

}  // namespace plenvik
