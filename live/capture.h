// Capturing a live (dynamic) presentation: the manifest is read again as it asks, each segment
// is fetched once it is available, and when the capture ends what was captured is written as a
// static presentation (mirror/static_copy.h), which the rest of the run copies like any other.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mirror/layout.h"
#include "platform/console.h"
#include "platform/error.h"
#include "transfer/file_outcome.h"
#include "live/fetcher.h"
#include "live/settings.h"
#include "manifest/selection.h"
#include "transfer/fetcher.h"
#include "transfer/settings.h"

namespace plenvik {

// The clock and the waits of a capture; tests and benchmarks replace them.
struct LiveHooks {
  std::function<double()> wallNow;  // seconds since the epoch; empty: the system clock
  // Waits up to the given time; returns early when an interrupt comes. Empty: sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<int()> interrupts;  // interrupts so far; empty: none ever
  // Makes what fetches the segments; empty: HTTP into the copy.
  std::function<std::unique_ptr<LiveFetcher>()> fetcher;
};

struct LivePlan {
  std::string_view manifestURL;
  std::string_view manifestBase;  // where the first read's redirects led, if anywhere
  std::string_view outDir;
  const LiveSettings& live;
  int64_t workers = 16;
  bool force = false;
  int64_t maxSegments = 0;  // segments the capture may hold
  LiveHooks hooks;
  const TrackSelection* selection = nullptr;  // what is recorded; null: everything
};

struct LiveOutcome {
  std::string staticManifest;  // the copy's top manifest, with the original URLs
  std::string reason;          // why the capture ended
  bool complete = false;       // the span asked for is captured without a gap
  bool stopNow = false;        // a second interrupt: nothing more is fetched
  double mediaSeconds = 0;
  size_t periods = 0;
  size_t gaps = 0;
  std::vector<FileOutcome> failures;  // segments that could not be fetched
};

// Runs the capture from the manifest as first read (`body`, with its response's Date header).
// Fails when not even the first manifest can be read as a live presentation, and when nothing
// was captured (the error says why: the clock, the window, what the manifest held).
Result<LiveOutcome> captureLive(Fetcher& client, const ClientSettings& clientSettings,
                                const Layout& layout, const Console& console,
                                const LivePlan& plan, std::string body, std::string date);

}  // namespace plenvik
