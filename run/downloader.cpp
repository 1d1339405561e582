#include "run/downloader.h"

#include <unordered_set>
#include <utility>

#include "platform/format.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "run/copy_check.h"
#include "run/report.h"

namespace plenvik {
namespace {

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
  printSettings(console_, {settings_.manifestURL, settings_.outDir, settings_.workers,
                           settings_.force});
  console_.out("[1/3] discovering & rewriting all MPD manifests ...\n");
  if (Status failed = discover()) {
    console_.err(failed->text() + "\n");
    return 1;
  }
  printCounts(console_, found_.manifests.size(), found_.findings, found_.segments.size());
  console_.out("[2/3] downloading segments concurrently ...\n");
  const std::vector<FileOutcome> failures = downloadSegments();
  printFailures(console_, failures);
  printSharedFiles(console_, found_.sharedFiles);
  console_.out("\n[3/3] done. summary:\n");
  // On Windows the directory as typed and the local path join with backslashes, so the entry
  // reads as one Windows path.
  printSummary(console_, settings_.outDir,
               hostShownJoin(settings_.outDir, localRootRel(settings_.manifestURL)));
  printOwnNames(console_, layout_.own);
  printCopyCheck(console_, checkOwnCopy(failures));
  return failures.empty() ? 0 : 1;
}

Status Downloader::discover() {
  Result<Discovery> found = plenvik::discover(
      *client_, layout_, {settings_.manifestURL, settings_.outDir, settings_.limits});
  if (!found) return found.error();
  found_ = std::move(*found);
  return std::nullopt;
}

// The copy read back as a player reads it. Failed downloads are in the failure list already.
CopyCheck Downloader::checkOwnCopy(const std::vector<FileOutcome>& failures) const {
  std::unordered_set<std::string> failed;
  for (const FileOutcome& f : failures) failed.insert(localRootRel(f.reference));
  return checkCopy(settings_.outDir, localRootRel(settings_.manifestURL), failed);
}

}  // namespace plenvik
