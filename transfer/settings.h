// What a client is set up with: certificate checking, the user's headers, the timeouts, the
// retry unit, the hooks that tests replace (environment, sleep) and the caller's cancel hook. Fixed for the client's life.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "transfer/headers.h"
#include "transfer/proxy.h"

namespace plenvik {

// Every deadline, stall mark and retry timer of the client is taken on this clock.
using Clock = std::chrono::steady_clock;

struct ClientSettings {
  bool insecure = false;  // no certificate or host-name verification
  HeaderMap customHeaders;
  std::chrono::milliseconds waitUnit{500};  // the wait after failed attempt k is k × waitUnit
  std::chrono::milliseconds connectTimeout{30'000};
  std::chrono::milliseconds tlsHandshakeTimeout{15'000};
  std::chrono::milliseconds responseHeaderTimeout{30'000};
  // Covers a manifest's whole exchange, body included. A file's exchange is covered only until
  // its body starts: a large file on an ordinary link takes as long as it takes, and only the
  // stall cut-off below can end its body.
  std::chrono::milliseconds overallTimeout{180'000};
  // A body that brings fewer than stallBytes in stallTimeout has stalled and is cut off: 1 KiB
  // a minute, about 17 bytes/s. A stalled connection brings nothing, or a few stray bytes; one
  // that still works brings far more even when slow and shared (16 transfers on a 40 kbit/s 2G
  // link get 300 bytes/s each). A floor in bytes per span rather than a rate keeps a whole
  // number of bytes when tests shorten the span.
  std::chrono::milliseconds stallTimeout{60'000};
  size_t stallBytes = 1024;
  size_t maxInMemoryBody = 256u << 20;  // fetchBytes cap, counted after decoding
  Getenv getenv;                        // proxy variables; empty: the process environment
  // How a wait between attempts passes when nothing runs alongside it; empty: the calling
  // thread sleeps. Waits that overlap other transfers of a batch run on the clock.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Whether the caller has given up (an interrupt, say); empty: never. Once it returns true,
  // every fetch ends within about 200 ms with the error "interrupted", a permanent failure: a
  // body in progress is cut off and its temporary file removed, no further file of a batch
  // starts, and a wait between attempts is cut short. It is called often, from every thread
  // that runs transfers, and must be cheap and safe to call concurrently (an atomic load).
  std::function<bool()> cancelled;
  // Threads a batch of files runs on, each driving many transfers; 0: one per processor.
  size_t batchThreads = 0;
};

}  // namespace plenvik
