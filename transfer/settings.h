// What a client is set up with: certificate checking and the trusted CAs, the user's headers
// and where its credentials may go, the timeouts, the retry rule, the hooks that tests replace
// (environment, sleep), the caller's cancel and notice hooks, and what the clients of one run
// share. Fixed for the client's life.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/credentials.h"
#include "transfer/headers.h"
#include "transfer/proxy.h"

namespace plenvik {

class ClientShare;
class FileSystem;

// Every deadline, stall mark and retry timer of the client is taken on this clock.
using Clock = std::chrono::steady_clock;

struct ClientSettings {
  bool insecure = false;  // no certificate or host-name verification
  // The file of PEM certificates servers are checked against (transfer/ca_bundle.h); empty:
  // the system's roots.
  std::string caBundleFile;
  HeaderMap customHeaders;
  // The URL whose host the user's credentials belong to (transfer/credentials.h), the one the
  // user gave; empty: each fetch's own URL. Its user information is the credentials' password.
  std::string credentialUrl;
  std::vector<TrustedHost> trustedHosts;  // hosts that get the credentials as well
  int attempts = 5;                         // per fetch, the first included
  std::chrono::milliseconds waitUnit{500};  // the wait after failed attempt k is k × waitUnit
  // A 429 or 503 answer's Retry-After is waited for up to this long.
  std::chrono::milliseconds retryAfterLimit{120'000};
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
  // A line for the user (standard error), each said once per run: fewer transfers toward a
  // host that answers 429, requests to a host that go without the user's credentials. Called
  // from the threads that run transfers; empty: nothing is said.
  std::function<void(std::string_view line)> notice;
  // What the run's clients share (session.h): caches, the cookie engine, the concurrency toward
  // each host, the notices given. Empty: the client has one of its own, without cookies.
  std::shared_ptr<ClientShare> share;
  // Where the files go; null: the disk. It must outlive the client.
  FileSystem* files = nullptr;
};

// The file system a client with `settings` writes to.
FileSystem& filesOf(const ClientSettings& settings);

}  // namespace plenvik
