// One mirroring run: the options, the HTTP client, the layout, and what discovery finds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirror/layout.h"
#include "platform/console.h"
#include "platform/error.h"
#include "run/copy_check.h"
#include "run/discovery.h"
#include "transfer/file_outcome.h"
#include "run/limits.h"
#include "run/progress.h"
#include "live/capture.h"
#include "live/settings.h"
#include "run/report.h"
#include "transfer/client.h"
#include "transfer/fetcher.h"
#include "transfer/session.h"
#include "transfer/settings.h"

namespace plenvik {

// Everything a run is started with. The command line fills the options; openRunInputs reads
// the files they name; tests also set the waits between retries, the console's descriptors and
// the limits.
struct RunSettings {
  std::string manifestURL;
  std::string outDir;
  int64_t workers = 16;
  int attempts = 5;  // -tries
  bool force = false;
  bool verify = false;  // every file of the copy checked against its server
  bool insecure = false;
  std::string caBundleFile;  // -cacert as typed
  HeaderMap customHeaders;
  std::vector<TrustedHost> trustedHosts;  // -trust-host
  std::string cookieFile;                 // -cookies as typed
  // What openRunInputs found: the CA bundle's file and where its name came from, the cookie
  // lines.
  std::string caBundlePath;
  std::string caBundleShown;
  std::optional<std::vector<std::string>> cookies;
  std::chrono::milliseconds waitUnit{500};
  std::chrono::milliseconds retryAfterLimit{120'000};
  int outFd = 1;
  int errFd = 2;
  Limits limits;
  LiveSettings live;
  // -video, -audio, -text, -image: what is copied; all of it when each keeps all.
  TrackSelection selection;
  // -list, -list-json: show the presentation after reading its manifests, and copy nothing.
  enum class Listing { kNone, kText, kJson } listing = Listing::kNone;
};

// Reads the files the settings name or the environment names for them: the CA bundle (-cacert,
// else CURL_CA_BUNDLE, else SSL_CERT_FILE) and the cookie file. An error says which file and
// why; the run does not start then. `getenv` empty: the process environment.
Status openRunInputs(RunSettings& settings, const Getenv& getenv = {});

// What a run fetches with and writes to; tests put in-memory fakes in place of the network and
// the disk (tests/support/memory_fetcher.h, memory_file_system.h).
struct RunSeams {
  // Makes a fetcher from the client settings it is to honour (the cancel hook among them);
  // empty: the HTTP client. The live capture's segments go through the live hooks' fetcher.
  std::function<std::unique_ptr<Fetcher>(const ClientSettings&)> fetcher;
  FileSystem* files = nullptr;  // null: the disk
};

// Why the download phase stopped before its end.
enum class StopReason { kNone, kInterrupted, kNoStorage };

// What the download phase did.
struct DownloadOutcome {
  std::vector<FileOutcome> failures;  // in the order they ended
  // The references that the stop left unfetched (started ones cancelled, the rest not begun).
  std::vector<std::string> notFetched;
  // Of the failures and those left unfetched, the ones whose file was whole in the copy before
  // and stays there: the copy does not lack them.
  size_t inPlace = 0;
  // Files left unfetched or failed whose start is kept, for the next run to resume.
  size_t partsKept = 0;
  RunTotals totals;  // without the elapsed time, which is the run's
  std::optional<VerifyTotals> verified;  // with -verify
  StopReason stop = StopReason::kNone;
  std::optional<Error> storageError;  // the first of them, when the file system stopped the run
  Status recordError;                 // the record of fetched files could not be kept
};

// One mirroring run, a short front over its phases: discovery (run/discovery.h) returns what
// the manifests hold, the download step (download_pool.cpp) fetches the segment set, the copy
// check (run/copy_check.h) reads the copy back, and the report (run/report.h) prints each from
// the values they return.
class Downloader {
 public:
  // `liveHooks` replaces the clock, the waits and the fetcher of a live capture (tests and
  // benchmarks), `seams` the network and the disk; empty, a run uses the real ones.
  explicit Downloader(RunSettings settings, LiveHooks liveHooks = {}, RunSeams seams = {});

  // The whole run; returns the exit status, 0 or 1.
  int run();

  // Phase 1: fetches, rewrites and saves every reachable manifest; the top one's body is given
  // when it was read already.
  Status discover(std::optional<std::string_view> topBody = std::nullopt,
                  bool capturedCopy = false);
  // Phase 2: downloads the segment set. A full or read-only file system stops it early, and so
  // does an interrupt when `interruptible` (a second one ends the process at once, status 130).
  // Files found without a record are judged by their ISO-BMFF boxes when `judgeBoxes` (never
  // for the files a live capture has just fetched).
  DownloadOutcome downloadSegments(bool interruptible = false, bool judgeBoxes = false);

  std::string localRootRel(std::string_view url) const;
  std::string localAbs(std::string_view url) const;

 private:
  CopyCheck checkOwnCopy(const std::vector<FileOutcome>& failures,
                         const std::vector<std::string>& notFetched,
                         const std::vector<uint64_t>& listed) const;
  // A live presentation: captured, then copied as the static presentation of what was captured.
  int runLive(std::string body, std::string date);
  // -list and -list-json: the presentation on standard output; nothing is written to disk.
  int list(std::string body, std::string date);
  // Phases 2 and 3 and the exit status, once discovery has run.
  int downloadAndSummarise(std::vector<FileOutcome> failures, bool fetch, bool complete,
                           bool live);
  // The bytes the saved top manifest lets one expect: bandwidth times duration, summed over
  // every representation; 0 when it does not tell.
  uint64_t estimatedSize() const;
  // Stops the download phase: no file starts, and the running ones end (the client's cancel
  // hook reads this). The first reason given stays.
  void stopDownloads(StopReason reason);

  // A fetcher with `settings`, through the seam when there is one.
  std::unique_ptr<Fetcher> makeFetcher(ClientSettings settings) const;

  RunSettings settings_;
  LiveHooks liveHooks_;
  RunSeams seams_;
  Console console_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::atomic<StopReason> stop_{StopReason::kNone};
  // Notices from the transfers (standard error), held while the status line is drawn.
  NoticeBoard notices_;
  std::shared_ptr<ClientShare> share_;  // every client of the run shares it
  std::unique_ptr<Fetcher> client_;
  // The base origin, and the names of their own that discovery gives.
  Layout layout_;
  // Where the top manifest's request was redirected to, if it was.
  std::string topBase_;
  Discovery found_;
};

}  // namespace plenvik
