// How a live capture fetches the segments that have become available: one batch at a time, each
// file reported as it ends with the bytes it brought, through the Fetcher that the static
// download uses too. Tests replace it with an in-process one, or give it an in-memory Fetcher.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mirror/layout.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "transfer/fetcher.h"
#include "transfer/settings.h"

namespace plenvik {

// How the fetch of one file ended.
struct Fetched {
  Status error;            // none: the file is in place
  bool notThere = false;   // the origin has no such file (yet): HTTP 404, asked for once
  uint64_t bytes = 0;      // what the fetch wrote (none for a file that was in place already)
};

class LiveFetcher {
 public:
  virtual ~LiveFetcher() = default;
  // Fetches every URL into the copy; `done` is called once per index, from any thread, never
  // twice at once.
  using Done = std::function<void(size_t index, const Fetched& fetched)>;
  virtual void fetch(const std::vector<std::string>& urls, const Done& done) = 0;
};

// Through `fetcher` into the copy's layout on `files` (which must outlive it). A file the origin
// does not have (404) is asked for once: the capture asks for it again on a schedule of its own
// while it stays in the window.
std::unique_ptr<LiveFetcher> batchLiveFetcher(std::unique_ptr<Fetcher> fetcher, FileSystem& files,
                                              const Layout& layout, std::string outDir,
                                              int64_t workers, bool force);

// Over HTTP into the copy's layout, on the settings' file system, as batchLiveFetcher. Other
// failures are retried within about one segment of `segmentSeconds`.
std::unique_ptr<LiveFetcher> httpLiveFetcher(const ClientSettings& settings, double segmentSeconds,
                                             const Layout& layout, std::string outDir,
                                             int64_t workers, bool force);

}  // namespace plenvik
