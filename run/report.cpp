/*
 * Writes what a run tells the user: banner, settings and counts, then failures, warnings and
 * totals. Ordinary results go to console.out, while failures and warnings about the copy go to
 * console.err. The functions share no mutable state, and those that report problems print nothing
 * when there are none. printFailures and keepFailureList are tied by kListedFailures: the console
 * list is cut short in just those cases where the full list is written to disk, so both must be
 * given the same failures and path.
 */
#include "run/report.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "platform/format.h"
#include "platform/fs.h"
#include "platform/url.h"
#include "platform/utf8_path.h"
#include "run/progress.h"

namespace plenvik {
namespace {

constexpr std::string_view kPublisherSite = "plenvik.example";
// Counts repetitions of the rule's character, not bytes: the coloured banner's line character
// takes several bytes in UTF-8.
constexpr int kRuleWidth = 49;  // the banner's rule, in characters

// How many entries of each list the report shows: enough to act on, few enough that the
// summary stays on one screen.
constexpr size_t kListedFailures = 20;
constexpr size_t kListedSharedFiles = 5;
constexpr size_t kListedOwnNames = 5;
constexpr size_t kListedCopyGaps = 5;

// `times` must not be negative: the cast to size_t would turn it into a huge reservation.
std::string repeat(std::string_view piece, int times) {
  std::string text;
  text.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace

bool isTTY(const Console& console) { return console.outIsCharDevice(); }

// Texts with one of these two beginnings are shown bare; any other error gets the program's name
// in front, so "no space" becomes "plenvik: no space".
std::string endingErrorLine(const Error& error) {
  const std::string& text = error.text();
  if (text.starts_with("failed to read manifest ") || text.starts_with("failed to parse MPD "))
    return text + "\n";
  return "plenvik: " + text + "\n";
}

void brandStart(const Console& console, std::string_view title, std::string_view tagline) {
  std::string head = "\n";
  std::string rule;
  // Both conditions are needed: output sent to a file or pipe must stay free of escape sequences
  // even where colour is allowed.
  if (isTTY(console) && console.colourAllowed()) {
    // Each coloured stretch ends with the reset sequence ESC[0m, so that no colour runs on into
    // later output.
    head += "\x1b[1;36m";
    head += title;
    head += "\x1b[0m \x1b[90m\u2014 from\x1b[0m \x1b[1;34m";
    head += kPublisherSite;
    head += "\x1b[0m \x1b[90m(";
    head += tagline;
    head += ")\x1b[0m\n";
    rule = "\x1b[90m" + repeat("\u2500", kRuleWidth) + "\x1b[0m\n";
  } else {
    head += title;
    head += " \u2014 from ";
    head += kPublisherSite;
    head += " (";
    head += tagline;
    head += ")\n";
    rule = repeat("-", kRuleWidth) + "\n";
  }
  console.out(head);
  console.out(rule);
}

void printSettings(const Console& console, const ShownSettings& settings) {
  // The copies into std::string give %s the terminating null that a string_view does not promise.
  console.out(format("manifest url   : %s\n", std::string(settings.manifestURL).c_str()));
  console.out(format("output dir     : %s\n", std::string(settings.outDir).c_str()));
  console.out(format("workers        : %lld\n", static_cast<long long>(settings.workers)));
  if (!settings.tracks.empty())
    console.out(format("tracks         : %s\n", std::string(settings.tracks).c_str()));
  console.out(format("force re-dl    : %s\n", settings.force ? "true" : "false"));
  if (!settings.caBundle.empty())
    console.out(format("trusted CAs    : %s\n", std::string(settings.caBundle).c_str()));
  // The cookie count is shown only along with the file, as in "(1 cookie)" or "(3 cookies)".
  if (!settings.cookieFile.empty()) {
    console.out(format("cookie file    : %s (%zu %s)\n", std::string(settings.cookieFile).c_str(),
                       settings.cookies, settings.cookies == 1 ? "cookie" : "cookies"));
  }
  console.out("\n");
}

void printCounts(const Console& console, size_t manifests, const Findings& findings,
                 size_t segments) {
  console.out(format("  manifests: %zu   representations: %lld   segments/files: %zu\n\n",
                     manifests, static_cast<long long>(findings.reps), segments));
  // The counts above are printed in any case; only the DRM notice depends on a scheme having been
  // found.
  if (findings.drmSchemes.empty()) return;
  std::string notice = "  \u26a0 DRM detected (ContentProtection):\n";
  for (const std::string& scheme : findings.drmSchemes) notice += "    - " + scheme + "\n";
  notice += "  Segments will be downloaded, but offline playback is NOT possible\n";
  notice += "  for DRM-protected content (license keys are not fetchable).\n\n";
  console.out(notice);
}

void printFailures(const Console& console, const std::vector<FileOutcome>& failures,
                   std::string_view listPath) {
  if (failures.empty()) return;
  console.err(format("  \u26a0 %zu failed:\n", failures.size()));
  // With 23 failures, 20 are listed and the closing line says 3 more and names the list file. With
  // exactly 20 that line is left out.
  const size_t listed = std::min(failures.size(), kListedFailures);
  for (size_t i = 0; i < listed; ++i)
    console.err("   - " + failures[i].reference + " | " + failures[i].detail + "\n");
  if (failures.size() > listed) {
    console.err(format("   \u2026 and %zu more (the whole list: %s)\n", failures.size() - listed,
                       std::string(listPath).c_str()));
  }
}

void keepFailureList(const std::filesystem::path& path, const std::vector<FileOutcome>& failures) {
  constexpr std::string_view kHead = "# plenvik: the downloads that failed, one a line: URL | error\n";
  // The console shows this many in full, so no file is needed, and a list left by an earlier run
  // would be out of date. It is recognised by its heading alone: after a change to kHead, lists
  // written with the former heading are no longer removed.
  if (failures.size() <= kListedFailures) {
    // Ours only: a file of the copy that happens to bear the name is left alone.
    std::string start(kHead.size(), '\0');
    {
      std::ifstream old(path, std::ios::binary);
      // No file, or one that can't be opened, leaves nothing to tidy up.
      if (!old) return;
      old.read(start.data(), static_cast<std::streamsize>(start.size()));
      // Cut to what was really read, so a file shorter than the heading can't compare equal to it.
      // The enclosing block then closes the stream before the removal, as some platforms refuse to
      // delete an open file.
      start.resize(static_cast<size_t>(old.gcount()));
    }
    std::error_code ignored;
    // A failed removal is ignored: the old list then stays, and the run goes on.
    if (start == kHead) std::filesystem::remove(path, ignored);
    return;
  }
  std::string text(kHead);
  for (const FileOutcome& f : failures) text += f.reference + " | " + f.detail + "\n";
  // Runs over the finished text, so that it covers the references and the error details alike.
  text = hidePasswords(text);  // as on the console
  (void)writeWholeFile(path, text, 0644);  // the report names the file; a failure costs only it
}

// Distinct references that land on one file cannot both be kept; the run says so rather than
// let content vanish silently.
void printSharedFiles(const Console& console, const std::vector<FileOutcome>& shared) {
  if (shared.empty()) return;
  // The heading gives the full number even when fewer are listed: 8 shared references yield "8
  // references" and five lines.
  std::string warning = format(
      "  \u26a0 %zu references share a local file with another reference and were not "
      "downloaded separately:\n",
      shared.size());
  const size_t listed = std::min(shared.size(), kListedSharedFiles);
  // In these outcomes `detail` holds the other reference that has the file, not an error text as
  // in printFailures.
  for (size_t i = 0; i < listed; ++i)
    warning += "   - " + shared[i].reference + " (same file as " + shared[i].detail + ")\n";
  console.err(warning);
}

// References whose mapped place another reference holds are stored under names of their own;
// the saved manifests lead to those, but a user looking for a file by its URL should know.
void printOwnNames(const Console& console, const OwnNames& own) {
  if (own.empty()) return;
  // The pairs are views into `own`, which must stay unchanged until the block is built. Sorting
  // them by reference makes the few that are listed the same ones whatever order OwnNames yields.
  std::vector<std::pair<std::string_view, std::string_view>> named(own.begin(), own.end());
  std::sort(named.begin(), named.end());
  std::string block = format(
      "  %zu references are stored under names of their own: their place in the mirror is "
      "another reference's file, or a directory of other files:\n",
      named.size());
  const size_t listed = std::min(named.size(), kListedOwnNames);
  for (size_t i = 0; i < listed; ++i)
    block += "   - " + std::string(named[i].first) + " -> " + std::string(named[i].second) + "\n";
  console.err(block);
}

// The copy read back as a player reads it: what the saved manifests lead to and the copy does
// not hold. Failed downloads are in the failure list already.
void printCopyCheck(const Console& console, const CopyCheck& check) {
  // Both parts are gathered into one write. They are independent: a check that stopped early still
  // reports the gaps it found, and the second warning tells that there may be others.
  std::string block;
  if (!check.gaps.empty()) {
    block = format(
        "  \u26a0 %zu references in the saved manifests do not lead to a file in the copy:\n",
        check.gaps.size());
    const size_t listed = std::min(check.gaps.size(), kListedCopyGaps);
    for (size_t i = 0; i < listed; ++i)
      block += "   - " + check.gaps[i].reference + " (" + check.gaps[i].reason + ")\n";
  }
  if (check.stopped)
    block += "  \u26a0 the check of the copy stopped early: " + check.stopped->text() + "\n";
  if (!block.empty()) console.err(block);
}

void printSummary(const Console& console, const TreeTotals& totals, const std::string& entry,
                  size_t missing) {
  console.out(format("  files: %lld\n", static_cast<long long>(totals.files)));
  // Always in MB of 1024 * 1024 bytes, unlike shownBytes, which picks the unit: 1572864 bytes give
  // 1.5 MB, and 2 GB give 2048.0 MB.
  console.out(format("  size : %.1f MB\n", static_cast<double>(totals.bytes) / 1024 / 1024));
  // Only a copy with nothing missing is called playable; otherwise the same line tells how many
  // files it lacks.
  if (missing == 0) {
    console.out(format("  entry: %s  (rewritten, locally playable)\n", entry.c_str()));
  } else {
    console.out(format("  entry: %s  (rewritten; the copy is incomplete: %zu %s missing)\n",
                       entry.c_str(), missing, missing == 1 ? "file" : "files"));
  }
}

void printRunTotals(const Console& console, const RunTotals& t) {
  const double seconds = std::chrono::duration<double>(t.elapsed).count();
  std::string line = format("  this run: %lld fetched", static_cast<long long>(t.fetched));
  // Collects remarks on the fetched files, and the parentheses appear only if there is one. With 2
  // refetched and 1 resumed it reads "(2 again: cut or changed on disk; 1 resumed)"; with only the
  // latter, "(1 resumed)".
  std::string again;
  if (t.refetched > 0)
    again = format("%lld again: cut or changed on disk", static_cast<long long>(t.refetched));
  if (t.resumed > 0)
    again += format("%s%lld resumed", again.empty() ? "" : "; ", static_cast<long long>(t.resumed));
  if (!again.empty()) line += " (" + again + ")";
  line += format(", %lld already present, %lld failed", static_cast<long long>(t.present),
                 static_cast<long long>(t.failed));
  if (t.notFetched > 0) line += format(", %lld not fetched", static_cast<long long>(t.notFetched));
  line += "; " + shownBytes(static_cast<double>(t.bytes)) + " in ";
  // Short runs keep a tenth of a second, such as "7.4 s"; from a minute on the clock form is used,
  // so 75 s reads 1:15.
  line += seconds < 60 ? format("%.1f s", seconds) : shownDuration(t.elapsed);
  // The rate is the average over the whole run, and is left out when no time has passed, which
  // would divide by zero.
  if (seconds > 0) line += " (" + shownBytes(static_cast<double>(t.bytes) / seconds) + "/s)";
  console.out(line + "\n");
}

void printVerifyTotals(const Console& console, const VerifyTotals& t) {
  console.out(format("  verified %lld files: %lld unchanged, %lld fetched again (changed or "
                     "short), %lld failed\n",
                     static_cast<long long>(t.verified), static_cast<long long>(t.unchanged),
                     static_cast<long long>(t.fetchedAgain), static_cast<long long>(t.failed)));
}

void printSizeEstimate(const Console& console, uint64_t bytes) {
  // Zero is taken as having no estimate, so the line is left out instead of showing "0 B".
  if (bytes == 0) return;
  console.out("  estimated size: about " + shownBytes(static_cast<double>(bytes)) +
              " (bandwidth \u00d7 duration of every representation)\n\n");
}

}  // namespace plenvik
