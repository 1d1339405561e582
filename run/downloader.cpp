#include "run/downloader.h"

#include <algorithm>
#include <utility>

#include "platform/format.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "run/copy_check.h"
#include "run/report.h"

namespace plenvik {
namespace {

constexpr size_t kListedFailures = 20;
constexpr size_t kListedSharedFiles = 5;
constexpr size_t kListedCopyGaps = 5;
constexpr size_t kListedOwnNames = 5;

ClientSettings clientSettingsFor(const RunSettings& settings) {
  ClientSettings client;
  client.insecure = settings.insecure;
  client.customHeaders = settings.customHeaders;
  client.waitUnit = settings.waitUnit;
  return client;
}

}  // namespace

Downloader::Downloader(RunSettings settings)
    : settings_(std::move(settings)),
      console_(settings_.outFd, settings_.errFd),
      // The client exists before the manifest URL is looked at, so a bad URL still gets one.
      client_(std::make_unique<HttpClient>(clientSettingsFor(settings_))),
      layout_(baseOriginOf(settings_.manifestURL)) {}

std::string Downloader::localRootRel(std::string_view url) const {
  return plenvik::localRootRel(layout_, url);
}

std::string Downloader::localAbs(std::string_view url) const {
  return plenvik::localAbs(layout_, settings_.outDir, url);
}

int Downloader::run() {
  if (Status made = makeDirs(pathFromUtf8(settings_.outDir))) {
    console_.err("failed to create output directory: " + made->text() + "\n");
    return 1;
  }
  brandStart(console_, kTitle, kTagline);
  printSettings();
  console_.out("[1/3] discovering & rewriting all MPD manifests ...\n");
  if (Status failed = discover()) {
    console_.err(failed->text() + "\n");
    return 1;
  }
  printCounts();
  console_.out("[2/3] downloading segments concurrently ...\n");
  const std::vector<FileOutcome> failures = downloadSegments();
  printFailures(failures);
  printSharedFiles();
  console_.out("\n[3/3] done. summary:\n");
  printSummary();
  printOwnNames();
  printCopyGaps(failures);
  return failures.empty() ? 0 : 1;
}

void Downloader::printSettings() const {
  console_.out(format("manifest url   : %s\n", settings_.manifestURL.c_str()));
  console_.out(format("output dir     : %s\n", settings_.outDir.c_str()));
  console_.out(format("workers        : %lld\n", static_cast<long long>(settings_.workers)));
  console_.out(format("force re-dl    : %s\n\n", settings_.force ? "true" : "false"));
}

void Downloader::printCounts() const {
  console_.out(format("  manifests: %zu   representations: %lld   segments/files: %zu\n\n",
                      mpdSeen_.size(), static_cast<long long>(findings_.reps), segSet_.size()));
  if (findings_.drmSchemes.empty()) return;
  std::string notice = "  \u26a0 DRM detected (ContentProtection):\n";
  for (const std::string& scheme : findings_.drmSchemes) notice += "    - " + scheme + "\n";
  notice += "  Segments will be downloaded, but offline playback is NOT possible\n";
  notice += "  for DRM-protected content (license keys are not fetchable).\n\n";
  console_.out(notice);
}

void Downloader::printFailures(const std::vector<FileOutcome>& failures) const {
  if (failures.empty()) return;
  console_.err(format("  \u26a0 %zu failed:\n", failures.size()));
  const size_t listed = std::min(failures.size(), kListedFailures);
  for (size_t i = 0; i < listed; ++i)
    console_.err("   - " + failures[i].reference + " | " + failures[i].detail + "\n");
}

// Distinct references that land on one file cannot both be kept; the run says so rather than
// let content vanish silently.
void Downloader::printSharedFiles() const {
  if (sharedFiles_.empty()) return;
  std::string warning = format(
      "  \u26a0 %zu references share a local file with another reference and were not "
      "downloaded separately:\n",
      sharedFiles_.size());
  const size_t listed = std::min(sharedFiles_.size(), kListedSharedFiles);
  for (size_t i = 0; i < listed; ++i) {
    warning += "   - " + sharedFiles_[i].reference + " (same file as " + sharedFiles_[i].detail +
               ")\n";
  }
  console_.err(warning);
}

// References whose mapped place another reference holds are stored under names of their own;
// the saved manifests lead to those, but a user looking for a file by its URL should know.
void Downloader::printOwnNames() const {
  if (layout_.own.empty()) return;
  std::vector<std::pair<std::string_view, std::string_view>> named(layout_.own.begin(),
                                                                   layout_.own.end());
  std::sort(named.begin(), named.end());
  std::string block = format(
      "  %zu references are stored under names of their own: their place in the mirror is "
      "another reference's file, or a directory of other files:\n",
      named.size());
  const size_t listed = std::min(named.size(), kListedOwnNames);
  for (size_t i = 0; i < listed; ++i)
    block += "   - " + std::string(named[i].first) + " -> " + std::string(named[i].second) + "\n";
  console_.err(block);
}

// The copy read back as a player reads it: what the saved manifests lead to and the copy does
// not hold. Failed downloads are in the failure list already.
void Downloader::printCopyGaps(const std::vector<FileOutcome>& failures) const {
  std::unordered_set<std::string> failed;
  for (const FileOutcome& f : failures) failed.insert(localRootRel(f.reference));
  const std::vector<CopyGap> gaps =
      checkCopy(settings_.outDir, localRootRel(settings_.manifestURL), failed);
  if (gaps.empty()) return;
  std::string block = format(
      "  \u26a0 %zu references in the saved manifests do not lead to a file in the copy:\n",
      gaps.size());
  const size_t listed = std::min(gaps.size(), kListedCopyGaps);
  for (size_t i = 0; i < listed; ++i)
    block += "   - " + gaps[i].reference + " (" + gaps[i].reason + ")\n";
  console_.err(block);
}

void Downloader::printSummary() const {
  const TreeTotals totals = walkTree(pathFromUtf8(settings_.outDir));
  console_.out(format("  files: %lld\n", static_cast<long long>(totals.files)));
  console_.out(format("  size : %.1f MB\n", static_cast<double>(totals.bytes) / 1024 / 1024));
  // On Windows the directory as typed and the local path join with backslashes, so the entry
  // reads as one Windows path.
  const std::string entry = hostShownJoin(settings_.outDir, localRootRel(settings_.manifestURL));
  console_.out(format("  entry: %s  (rewritten, locally playable)\n", entry.c_str()));
}


}  // namespace plenvik
