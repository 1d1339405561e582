// The console report: the banner, and every block of the run's report, each printed from
// values the phases return.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/enumerate.h"
#include "mirror/layout.h"
#include "platform/console.h"
#include "run/copy_check.h"
#include "run/file_outcome.h"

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
};
void printSettings(const Console& console, const ShownSettings& settings);

// The counts after discovery, and the DRM notice when the manifests declare any scheme.
void printCounts(const Console& console, size_t manifests, const Findings& findings,
                 size_t segments);

// Standard error: the failed downloads (the first 20), the references that share a file (the
// first 5), the names of their own (the first 5), and what the copy check found (the first 5).
void printFailures(const Console& console, const std::vector<FileOutcome>& failures);
void printSharedFiles(const Console& console, const std::vector<FileOutcome>& shared);
void printOwnNames(const Console& console, const OwnNames& own);
void printCopyCheck(const Console& console, const CopyCheck& check);

// The summary's totals of the output tree and the entry manifest's path as the user types it.
void printSummary(const Console& console, const std::string& outDir, const std::string& entry);

}  // namespace plenvik
