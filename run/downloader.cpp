/*
 * Takes a run from its settings to its exit status: the CA bundle and cookie inputs are opened,
 * the top manifest is read once, and the run then lists it, captures it live or copies it as
 * static. Both copying paths pass through discover, which fills found_, and end in
 * downloadAndSummarise, which reads it, so the order cannot be swapped. layout_ decides where each
 * URL lands and is altered by discovery. stop_ holds why the downloads were stopped, and the main
 * client polls it as its cancel hook.
 */
#include "run/downloader.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "manifest/decode.h"
#include "manifest/duration.h"
#include "manifest/live_timing.h"
#include "platform/format.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "live/clock.h"
#include "live/refresher.h"
#include "manifest/listing.h"
#include "manifest/presentation.h"
#include "run/copy_check.h"
#include "manifest/listing_json.h"
#include "run/listing_print.h"
#include "transfer/client.h"
#include "live/capture.h"
#include "run/fetch_record.h"
#include "run/report.h"
#include "transfer/ca_bundle.h"
#include "transfer/cookie_file.h"

namespace plenvik {
namespace {

// The main client and the one runLive makes both start from these settings. The hooks keep a
// reference to `notices` and the bare `stop` pointer, so both must outlive a client built from the
// result.
ClientSettings clientSettingsFor(const RunSettings& settings, std::shared_ptr<ClientShare> share,
                                 NoticeBoard& notices, FileSystem* files,
                                 const std::atomic<StopReason>* stop = nullptr) {
  ClientSettings client;
  client.files = files;
  // Relaxed order is enough, as only the flag's own value is looked at. With `stop` null the hook
  // stays unset, and runLive then puts in a rule of its own.
  if (stop) client.cancelled = [stop] { return stop->load(std::memory_order_relaxed) != StopReason::kNone; };
  client.insecure = settings.insecure;
  client.caBundleFile = settings.caBundlePath;
  client.customHeaders = settings.customHeaders;
  client.credentialUrl = settings.manifestURL;
  client.trustedHosts = settings.trustedHosts;
  client.attempts = settings.attempts;
  client.waitUnit = settings.waitUnit;
  client.retryAfterLimit = settings.retryAfterLimit;
  client.notice = [&notices](std::string_view line) { notices.post(line); };
  client.share = std::move(share);
  return client;
}

// What the interrupt message adds when parts of large files are kept.
std::string resumeNote(size_t parts) {
  // Zero gives an empty text, so the place it fills in the interrupt message vanishes. One gives "
  // (1 of them partly fetched: it resumes that one where it stopped)", three " (3 of them partly
  // fetched: it resumes those where they stopped)".
  if (parts == 0) return "";
  return format(" (%zu of them partly fetched: %s where %s stopped)", parts,
                parts == 1 ? "it resumes that one" : "it resumes those",
                parts == 1 ? "it" : "they");
}

}  // namespace

// Has to run before the Downloader is built, because the constructor hands the cookies and the
// bundle path to the client. An empty Status means success. The first input that cannot be read
// ends it, and the fields of an input are set only once that input was read.
Status openRunInputs(RunSettings& settings, const Getenv& getenv) {
  // An empty `getenv` falls back to the process environment, where an unset variable gives nullopt
  // and one set to nothing gives an empty string. The name is copied into a std::string because a
  // string_view need not end in the zero that std::getenv needs.
  const Getenv environment = getenv ? getenv : [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
  if (const std::optional<CaBundleChoice> choice = chooseCaBundle(settings.caBundleFile, environment)) {
    // The bundle is read here only to find out whether it can be: its content is dropped and the
    // path alone goes on, so a bad file ends the run before anything is transferred.
    if (const Result<std::string> pem = readCaBundle(*choice); !pem) return pem.error();
    settings.caBundlePath = choice->path;
    // A bundle named by the option is shown as its path alone; one found another way also says
    // where the choice came from.
    settings.caBundleShown =
        choice->source == "-cacert" ? choice->path : choice->path + " (from " + choice->source + ")";
  }
  if (!settings.cookieFile.empty()) {
    Result<std::vector<std::string>> cookies = readCookieFile(settings.cookieFile);
    if (!cookies) return cookies.error();
    settings.cookies = std::move(*cookies);
  }
  return std::nullopt;
}

// Members are initialised in the order they are declared, so settings_, notices_ and share_ must
// be declared ahead of client_, which is built from them. The client's hooks point at notices_ and
// stop_ inside this object, so it must stay where it is while the client lives. The initialisers
// read settings_, since the parameter has been moved from.
Downloader::Downloader(RunSettings settings, LiveHooks liveHooks, RunSeams seams)
    : settings_(std::move(settings)),
      liveHooks_(std::move(liveHooks)),
      seams_(std::move(seams)),
      console_(settings_.outFd, settings_.errFd),
      notices_(console_),
      share_(std::make_shared<ClientShare>(settings_.cookies)),
      // The client exists before the manifest URL is looked at, so a bad URL still gets one.
      client_(makeFetcher(clientSettingsFor(settings_, share_, notices_, seams_.files, &stop_))),
      layout_(baseOriginOf(settings_.manifestURL)) {}

// A fetcher factory among the seams wins over the HTTP client and gets the same settings, cancel
// hook included.
std::unique_ptr<Fetcher> Downloader::makeFetcher(ClientSettings settings) const {
  if (seams_.fetcher) return seams_.fetcher(settings);
  return std::make_unique<HttpClient>(std::move(settings));
}

// The namespace must be spelled out: inside the class the bare name finds this member and not the
// free function. The answer depends on layout_, which discovery changes, so a path asked for
// before discover may not be the final one.
std::string Downloader::localRootRel(std::string_view url) const {
  return plenvik::localRootRel(layout_, url);
}

std::string Downloader::localAbs(std::string_view url) const {
  return plenvik::localAbs(layout_, settings_.outDir, url);
}

int Downloader::run() {
  // Listing branches off before the output directory is made, so it leaves none behind.
  if (settings_.listing != RunSettings::Listing::kNone) {
    std::string date;
    Result<std::string> top = client_->fetchBytes(settings_.manifestURL, &date, &topBase_);
    if (!top) {
      console_.err(
          Error::wrap("failed to read manifest " + settings_.manifestURL, top.error()).text() + "\n");
      return 1;
    }
    return list(std::move(*top), std::move(date));
  }
  FileSystem& files = seams_.files ? *seams_.files : diskFileSystem();
  if (Status made = files.makeDirs(pathFromUtf8(settings_.outDir))) {
    console_.err("failed to create output directory: " + made->text() + "\n");
    return 1;
  }
  brandStart(console_, kTitle, kTagline);
  const std::string tracks = selectionText(settings_.selection);
  printSettings(console_, {settings_.manifestURL, settings_.outDir, settings_.workers,
                           settings_.force, tracks, settings_.caBundleShown,
                           settings_.cookieFile, settings_.cookies ? settings_.cookies->size() : 0});
  console_.out("[1/3] discovering & rewriting all MPD manifests ...\n");
  // The top manifest is read first on its own: a live presentation is captured before anything
  // is copied.
  std::string date;
  // Besides the body this brings the response's date, which the live path needs for its clock, and
  // in topBase_ the address a redirect led to, against which discovery resolves references.
  Result<std::string> top = client_->fetchBytes(settings_.manifestURL, &date, &topBase_);
  if (!top) {
    console_.err(Error::wrap("failed to read manifest " + settings_.manifestURL, top.error()).text() +
                 "\n");
    return 1;
  }
  if (isDynamicManifest(*top)) return runLive(std::move(*top), std::move(date));
  if (settings_.live.asked) {
    console_.out(
        "[live] the presentation is static: -live-duration, -live-until-end and -live-from "
        "change nothing\n");
  }
  // discover gets a view of this body, not a copy, so `top` has to stay untouched until it
  // returns.
  if (Status failed = discover(*top)) {
    console_.err(endingErrorLine(*failed));
    return 1;
  }
  // Swapping with a temporary gives the memory back before the long download, where clear() may
  // keep it.
  std::string().swap(*top);  // saved, and not read again
  return downloadAndSummarise({}, true, true, false);
}

int Downloader::runLive(std::string body, std::string date) {
  // The first interrupt ends the capture and the copy is written; a second one cancels every
  // transfer at once (no .part file stays) and nothing more is fetched.
  const InterruptWatch watch;
  // No stop flag is passed: here the count of interrupts decides about cancelling. The hooks below
  // refer to `watch`, which is declared first and so outlives the client that calls them.
  ClientSettings clientSettings = clientSettingsFor(settings_, share_, notices_, seams_.files);
  clientSettings.cancelled = [&watch] { return watch.count() >= 2; };
  const std::unique_ptr<Fetcher> client = makeFetcher(clientSettings);
  LiveHooks hooks = liveHooks_;
  // Hooks the caller supplied are kept; only empty ones get these defaults.
  if (!hooks.interrupts) hooks.interrupts = [&watch] { return watch.count(); };
  if (!hooks.sleep) {
    hooks.sleep = [&watch](std::chrono::milliseconds span) {
      // The count is taken as the pause begins, so that an interrupt already counted can be told
      // from a new one.
      watch.sleepUnlessInterrupted(span, watch.count());
    };
  }
  LivePlan plan{settings_.manifestURL, topBase_,           settings_.outDir,
                settings_.live,        settings_.workers, settings_.force,
                settings_.limits.refs, hooks,              &settings_.selection};
  Result<LiveOutcome> captured = captureLive(*client, clientSettings, layout_, console_, plan,
                                             std::move(body), std::move(date));
  if (!captured) {
    console_.err(endingErrorLine(captured.error()));
    return 1;
  }
  // The captured files are in place; the copy's own pass fetches only what it lacks.
  settings_.force = false;
  if (settings_.verify) {
    console_.out("[live] -verify checks a static copy: the capture has just fetched every file\n");
    settings_.verify = false;
  }
  // The static copy names every file by its absolute URL.
  topBase_.clear();
  // The view points into `captured`, which lives to the end of this method. The flag tells
  // discovery that a copy without periods is the capture's matter, not an error of its own.
  if (Status failed = discover(std::string_view(captured->staticManifest), true)) {
    console_.err(endingErrorLine(*failed));
    return 1;
  }
  // The capture's failures lead the list that the copy's pass adds to. After an immediate stop
  // that pass is skipped, but the summary is still printed.
  return downloadAndSummarise(std::move(captured->failures), !captured->stopNow,
                              captured->complete, true);
}

int Downloader::list(std::string body, std::string date) {
  std::optional<Listing> listing;
  if (isDynamicManifest(body)) {
    // The window as it stands: remote periods spliced in and the segments counted on the
    // presentation's clock, as a capture would start from them.
    Fetcher& client = *client_;
    // An empty topBase_ means that no redirect took place, so the manifest's own URL is the base.
    ManifestSource source(client, console_, settings_.manifestURL,
                          topBase_.empty() ? settings_.manifestURL : topBase_);
    Result<ManifestReading> reading = source.accept(std::move(body));
    if (!reading) {
      console_.err(endingErrorLine(reading.error()));
      return 1;
    }
    const auto localNow = [] {
      return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    const LiveClock clock =
        establishClock(client, reading->mpd, source.base(), date, localNow(), localNow);
    const Presentation model = presentationOf(reading->mpd, source.base());
    Result<std::vector<PeriodChoice>> chosen = choosePresentation(settings_.selection, model);
    if (!chosen) {
      console_.err(endingErrorLine(chosen.error()));
      return 1;
    }
    // The local time is read afresh, since setting up the clock can take a while, and both terms
    // are in seconds: a local time of 1000.0 with an offset of -2.5 lists the window as it stands
    // at 997.5.
    listing = listingOf(model, settings_.manifestURL, localNow() + clock.offset, &*chosen);
  } else {
    // The values go in by position: false is capturedCopy and true is readOnly, so a field added
    // in the middle of DiscoveryPlan would shift them.
    DiscoveryPlan plan{settings_.manifestURL, settings_.outDir, settings_.limits, body, topBase_,
                       false, true};
    plan.selection = &settings_.selection;
    plan.files = seams_.files;
    Result<Discovery> found = plenvik::discover(*client_, layout_, plan);
    if (!found) {
      console_.err(endingErrorLine(found.error()));
      return 1;
    }
    listing = std::move(found->listing);
  }
  if (!listing) {
    console_.err("plenvik: " + settings_.manifestURL + " cannot be listed\n");
    return 1;
  }
  console_.out(settings_.listing == RunSettings::Listing::kJson ? listingJson(*listing)
                                                                : listingText(*listing));
  return 0;
}

// With `fetch` false the segment pass is left out but all the accounts are still given. With
// `complete` false the status is 1 even when no file failed. `live` drops the size estimate and
// leaves interrupts to the watch in runLive.
int Downloader::downloadAndSummarise(std::vector<FileOutcome> failures, bool fetch,
                                     bool complete, bool live) {
  printCounts(console_, found_.manifests.size(), found_.findings, found_.segments.size());
  // A long job says so before it starts; scripts reading a pipe get today's lines alone.
  if (!live && isTTY(console_)) printSizeEstimate(console_, estimatedSize());
  console_.out("[2/3] downloading segments concurrently ...\n");
  DownloadOutcome got;
  // The live capture has its own interrupt rules, which hold through its copy's pass too.
  if (fetch) got = downloadSegments(!live, !live);
  // The length of this list also feeds the summary's count of missing files: 5 failures and 3
  // files not fetched, with 2 whole earlier files still in place, give 6. The subtraction cannot
  // go below zero, as downloadSegments counts a file in place only when it also enters one of the
  // two lists.
  failures.insert(failures.end(), got.failures.begin(), got.failures.end());
  const std::string listShown = hostShownJoin(settings_.outDir, kFailureListName);
  printFailures(console_, failures, listShown);
  printSharedFiles(console_, found_.sharedFiles);
  console_.out("\n[3/3] done. summary:\n");
  // The tree's listing spares the check a look-up for every file it finds there.
  TreeTotals tree = walkTree(pathFromUtf8(settings_.outDir), true);
  // The record of fetched files is the tool's, not the copy's.
  FileSystem& files = seams_.files ? *seams_.files : diskFileSystem();
  // A tree of 10 files and 5,000 bytes with a record of 200 bytes goes into the summary as 9 files
  // and 4,800 bytes. Without a record the totals stay as walked.
  if (const std::optional<uint64_t> record =
          recordFileSize(files, pathFromUtf8(settings_.outDir) / std::string(kRecordName))) {
    tree.files -= 1;
    tree.bytes -= static_cast<int64_t>(*record);
  }
  const CopyCheck check = checkOwnCopy(failures, got.notFetched, tree.regularFiles);
  // On Windows the directory as typed and the local path join with backslashes, so the entry
  // reads as one Windows path.
  printSummary(console_, tree,
               hostShownJoin(settings_.outDir, localRootRel(settings_.manifestURL)),
               failures.size() + got.notFetched.size() - got.inPlace);
  // The time runs from started_ and not from the start of the batch, which downloadSegments
  // measures for its own status line.
  RunTotals totals = got.totals;
  totals.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started_);
  printRunTotals(console_, totals);
  if (got.verified) printVerifyTotals(console_, *got.verified);
  // A record that could not be written is only reported: the files themselves are in place, so the
  // exit status does not change.
  if (got.recordError) {
    console_.err("plenvik: the record of the files fetched could not be written (" +
                 got.recordError->text() + "); the next run may fetch some of them again\n");
  }
  printOwnNames(console_, layout_.own);
  if (!settings_.selection.keepsAll()) {
    console_.out("  the saved manifests offer the tracks chosen (" +
                 selectionText(settings_.selection) +
                 "); files of other tracks that earlier runs put in the output directory stay "
                 "there\n");
  }
  printCopyCheck(console_, check);
  keepFailureList(pathFromUtf8(settings_.outDir) / std::string(kFailureListName), failures);
  const size_t missing = got.notFetched.size();
  // A stop decides the status before the failures do: an interrupted run returns 130 even if some
  // files also failed.
  switch (got.stop) {
    case StopReason::kInterrupted:
      console_.err(format(
          "plenvik: interrupted: %zu files not fetched; run the same command again to fetch them%s\n",
          missing, resumeNote(got.partsKept).c_str()));
      return 130;
    case StopReason::kNoStorage:
      console_.err(format(
          "plenvik: the download stopped: the output directory's file system takes no more "
          "data (%s); %zu of %zu files not fetched; make room and run the same command again "
          "to fetch them\n",
          got.storageError ? got.storageError->text().c_str() : "no space",
          missing, found_.segments.size()));
      return 1;
    case StopReason::kNone:
      break;
  }
  // Only failed files and an incomplete capture count here; what the copy check found is printed
  // but does not change the status.
  return failures.empty() && complete ? 0 : 1;
}

// The first reason stays, because the exchange succeeds only from kNone: an interrupt after a full
// disk still reports the full disk. That also makes repeated calls harmless, such as the watcher
// thread's on each tick after an interrupt. Nothing here sets stop_ back, so one object serves one
// run.
void Downloader::stopDownloads(StopReason reason) {
  StopReason none = StopReason::kNone;
  stop_.compare_exchange_strong(none, reason);
}

// Works from the manifest discovery saved on disk, as run has already let go of the body. A file
// that is missing, empty or cannot be decoded gives 0, never an error.
uint64_t Downloader::estimatedSize() const {
  std::ifstream saved(pathFromUtf8(localAbs(settings_.manifestURL)), std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  xMPD mpd;
  // decodeMpd returns a Status, which is true when there is an error.
  if (body.empty() || decodeMpd(body, mpd)) return 0;
  // The saved manifest holds the remote periods in place already.
  return totalsOf(listingOf(presentationOf(mpd, settings_.manifestURL), settings_.manifestURL))
      .estimatedBytes;
}

// found_ is replaced only on success, but layout_ is passed by reference and may have changed by
// the time of a failure. The view in `topBody` must stay valid for the whole call.
Status Downloader::discover(std::optional<std::string_view> topBody, bool capturedCopy) {
  DiscoveryPlan plan{settings_.manifestURL, settings_.outDir, settings_.limits, topBody, topBase_,
                     capturedCopy};
  plan.selection = &settings_.selection;
  plan.files = seams_.files;
  Result<Discovery> found = plenvik::discover(*client_, layout_, plan);
  if (!found) return found.error();
  found_ = std::move(*found);
  // This is a warning and not a failure. One open repeat reads "1 timeline entry repeats" and
  // "nothing of it", three read "3 timeline entries repeat" and "nothing of them".
  if (const int64_t open = found_.findings.openRepeats; open > 0) {
    console_.err(format("  ⚠ %lld timeline entr%s repeat%s up to an end the manifest does not "
                        "give (r=\"-1\" with no later entry and no period end): nothing of %s "
                        "is copied\n",
                        static_cast<long long>(open), open == 1 ? "y" : "ies",
                        open == 1 ? "s" : "", open == 1 ? "it" : "them"));
  }
  return std::nullopt;
}

// The copy read back as a player reads it. Failed downloads are in the failure list already, and
// the files a stop left unfetched are counted apart.
CopyCheck Downloader::checkOwnCopy(const std::vector<FileOutcome>& failures,
                                   const std::vector<std::string>& notFetched,
                                   const std::vector<uint64_t>& listed) const {
  // References are turned into local paths because the check compares files of the copy; two
  // references that share a file become one entry.
  std::unordered_set<std::string> failed;
  for (const FileOutcome& f : failures) failed.insert(localRootRel(f.reference));
  for (const std::string& reference : notFetched) failed.insert(localRootRel(reference));
  return checkCopy(settings_.outDir, localRootRel(settings_.manifestURL), failed, &listed);
}

}  // namespace plenvik
