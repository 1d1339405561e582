// The console report: the banner, and every block of the run's report, each printed from
// values the phases return.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/enumerate.h"
#include "mirror/layout.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "run/copy_check.h"
#include "transfer/file_outcome.h"

namespace plenvik {

inline constexpr std::string_view kTitle = "Plenvik";
inline constexpr std::string_view kTagline = "DASH download tools";

// Whether standard output is a console (a character device).
bool isTTY(const Console& console);

// The banner: an empty line, the title line and a rule; coloured only on a console.
void brandStart(const Console& console, std::string_view title, std::string_view tagline);

struct ShownSettings {
  std::string_view manifestURL;
  std::string_view outDir;
  int64_t workers;
  bool force;
  std::string_view tracks;  // the choice of tracks, selectionText; empty: everything
  std::string_view caBundle = {};    // shown when not empty
  std::string_view cookieFile = {};  // shown when not empty, with its cookie count
  size_t cookies = 0;
};
void printSettings(const Console& console, const ShownSettings& settings);

// The counts after discovery, and the DRM notice when the manifests declare any scheme.
void printCounts(const Console& console, size_t manifests, const Findings& findings,
                 size_t segments);

// The line on standard error for an error that ends the run: its text, after "plenvik: " unless
// it is one of the texts the manual fixes ("failed to read manifest ...", "failed to parse MPD
// ..."), which scripts match as they are.
std::string endingErrorLine(const Error& error);

// The name, in the output directory, of the whole failure list when the report cuts it.
inline constexpr std::string_view kFailureListName = "plenvik-failed.txt";

// Standard error: the failed downloads (the first 20, then how many more and where the whole
// list is, `listPath`), the references that share a file (the first 5), the names of their own
// (the first 5), and what the copy check found (the first 5).
void printFailures(const Console& console, const std::vector<FileOutcome>& failures,
                   std::string_view listPath);
// Writes the whole failure list to `path` when the report cuts it, else removes a list that an
// earlier run wrote there (only one of ours: a file of the copy with the same name stays).
void keepFailureList(const std::filesystem::path& path, const std::vector<FileOutcome>& failures);
void printSharedFiles(const Console& console, const std::vector<FileOutcome>& shared);
void printOwnNames(const Console& console, const OwnNames& own);
void printCopyCheck(const Console& console, const CopyCheck& check);

// The summary's totals of the output tree and the entry manifest's path as the user types it;
// `missing` files the copy lacks make it incomplete, and the entry line says so.
void printSummary(const Console& console, const TreeTotals& totals, const std::string& entry,
                  size_t missing);

// What this run did, apart from what the output directory held before.
struct RunTotals {
  int64_t fetched = 0;
  int64_t refetched = 0;  // of them, files that were there cut or changed
  int64_t resumed = 0;    // of them, bodies that continued a part kept before
  int64_t present = 0;
  int64_t failed = 0;
  int64_t notFetched = 0;  // left when the download stopped early
  uint64_t bytes = 0;
  std::chrono::milliseconds elapsed{0};
};
void printRunTotals(const Console& console, const RunTotals& totals);

// What -verify found of the files the copy held.
struct VerifyTotals {
  int64_t verified = 0;
  int64_t unchanged = 0;
  int64_t fetchedAgain = 0;  // changed on the server, or short on disk
  int64_t failed = 0;
};
void printVerifyTotals(const Console& console, const VerifyTotals& totals);

// On a terminal, before the download: the size the manifests let one expect, when they tell.
void printSizeEstimate(const Console& console, uint64_t bytes);

}  // namespace plenvik
