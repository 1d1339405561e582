// One mirroring run: the options, the HTTP client, the base origin, and what discovery finds.
// `Run` drives the three phases (discovery, segment download, summary) and prints the report.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "manifest/enumerate.h"
#include "mirror/layout.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/text_list.h"
#include "transfer/client.h"

namespace plenvik {

// Everything a run is started with. The command line fills the first six; tests also set the
// wait unit between retries and the console's descriptors.
struct RunSettings {
  std::string manifestURL;
  std::string outDir;
  int64_t workers = 16;
  bool force = false;
  bool insecure = false;
  HeaderMap customHeaders;
  std::chrono::milliseconds waitUnit{500};
  int outFd = 1;
  int errFd = 2;
  int64_t maxRefsPerManifest = kMaxRefsPerManifest;
  // Bytes of reference text over the whole run: a million references of about a kilobyte.
  int64_t maxRefBytes = int64_t{1} << 30;
  // Bytes of manifests kept to write remote periods in place of their links.
  int64_t maxKeptManifestBytes = int64_t{1} << 30;
};

// A reference that did not simply download: it failed (`detail` is the error's text), or it
// shares the file of another reference, which `detail` names.
struct FileOutcome {
  std::string reference;
  std::string detail;
};

class Downloader {
 public:
  explicit Downloader(RunSettings settings);

  // The whole run; returns the exit status, 0 or 1.
  int run();

  // Phase 1: fetches, rewrites and saves every reachable manifest; fills the sets.
  Status discover();
  // Phase 2: downloads the segment set; returns the failed segments in the order they ended.
  std::vector<FileOutcome> downloadSegments();

  std::string localRootRel(std::string_view url) const;
  std::string localAbs(std::string_view url) const;

 private:
  struct Fetched;
  void giveOwnNames(const std::vector<Fetched>& fetched);
  Status saveManifest(std::string_view url, std::string_view text);
  void makeSegmentSetUnique();
  void printSettings() const;
  void printCounts() const;
  void printFailures(const std::vector<FileOutcome>& failures) const;
  void printSharedFiles() const;
  void printSummary() const;
  void printOwnNames() const;
  void printCopyGaps(const std::vector<FileOutcome>& failures) const;

  RunSettings settings_;
  Console console_;
  std::unique_ptr<HttpClient> client_;
  // The base origin, and the names of their own that discovery gives.
  Layout layout_;
  // The segment set: unique reference texts, sorted byte by byte once discovery ends.
  TextList segSet_;
  std::unordered_set<std::string> mpdSeen_;
  Findings findings_;  // the DRM scheme set and the representation count
  std::vector<FileOutcome> sharedFiles_;
  // By index into the segment set: references that name a directory, and those that share the
  // file of an earlier reference.
  std::vector<bool> fileless_;
  std::vector<bool> sharesFile_;
};

// Whether a reference names a manifest: ".mpd" or "format=mpd" anywhere, in any letter case.
bool isManifestURL(std::string_view url);


}  // namespace plenvik
