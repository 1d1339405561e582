// Phase 2: the sorted segment list goes to the client as one batch: at most `workers` transfers
// at a time, each of its event loops taking a run of the list in order, over reused
// connections, so thousands of small segments cost no new connection apiece.
//
// Beside the batch, one watcher thread: it turns an interrupt into a stop of the batch (a
// second one ends the process), and on a terminal redraws the status line a few times a
// second. A full disk stops the batch the same way, through the client's cancel hook.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/format.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/utf8_path.h"
#include "run/downloader.h"
#include "run/fetch_record.h"
#include "run/progress.h"

namespace plenvik {
namespace {

constexpr int64_t kProgressEvery = 25;
// More transfers at once than this buy nothing but memory and sockets; -workers above it still
// means "this many at most", which fewer transfers honour.
constexpr size_t kMaxTransfers = 1024;
// How often the watcher looks at the interrupts, and how often it redraws the status line.
constexpr std::chrono::milliseconds kWatchTick{20};
constexpr std::chrono::milliseconds kRedrawEvery{250};
// The status of a process ended by a second interrupt, as a shell reports one ended by SIGINT.
constexpr int kInterruptedStatus = 130;

// What a file's end said, kept by index from its `ended` to its `done`.
enum EndState : uint8_t {
  kWasPresent = 1,  // a file was at its target before (whole or not)
  kWasWhole = 2,    // and it was whole: it stays in the copy whatever happens now
  kUnchanged = 4,   // a check found it unchanged
};

// Whether a reference's place is the record's (or its temporary file's): a file of the copy
// there would take the record's place, as NTFS compares names too.
bool onTheRecordsPlace(std::string_view local) {
  if (local.size() < kRecordName.size() || local.size() > kRecordName.size() + 5) return false;
  const std::string lower = lowerAscii(local);
  return lower == kRecordName || lower == std::string(kRecordName) + ".part";
}

}  // namespace

DownloadOutcome Downloader::downloadSegments(bool interruptible, bool judgeBoxes) {
  const TextList& list = found_.segments;
  const size_t total = list.size();
  // An empty segment set prints nothing, on a terminal too.
  const bool onTerminal = isTTY(console_) && total > 0;

  // A reference that names a directory has no file to write: it fails without a transfer,
  // and nothing on or beside the output directory is touched. One that shares another's file
  // is not fetched again. Discovery found both.
  const auto namesDirectory = [&](size_t i) {
    return i < found_.fileless.size() && found_.fileless[i];
  };
  const auto fetched = [&](size_t i) {
    return !namesDirectory(i) && !(i < found_.sharesFile.size() && found_.sharesFile[i]);
  };
  std::atomic<int64_t> completed{0};
  std::atomic<int64_t> failedCount{0};
  std::atomic<int64_t> sharedCount{0};
  std::atomic<int64_t> notFetchedCount{0};
  std::atomic<int64_t> succeeded{0};
  std::mutex outcomeLock;
  DownloadOutcome outcome;
  std::vector<uint8_t> endState(total, 0);  // EndState bits, each byte written by its file's thread
  BatchProgress progress;

  // The record of what earlier runs fetched here, and this run's lines of it.
  const std::filesystem::path recordFile =
      pathFromUtf8(settings_.outDir) / std::string(kRecordName);
  FileSystem& files = seams_.files ? *seams_.files : diskFileSystem();
  const FetchRecord earlier = FetchRecord::read(files, recordFile, settings_.verify);
  RecordWriter record(files, recordFile);
  std::atomic<bool> recordPlaceTaken{false};
  std::atomic<int64_t> refetched{0};
  std::atomic<int64_t> resumed{0};
  std::atomic<int64_t> partsKept{0};
  std::atomic<int64_t> inPlace{0};
  VerifyTotals verified;  // under outcomeLock

  FileBatch batch;
  batch.count = total;
  batch.parallel = static_cast<size_t>(
      std::clamp<int64_t>(settings_.workers, 1, static_cast<int64_t>(kMaxTransfers)));
  batch.force = settings_.force;
  batch.verify = settings_.verify;
  batch.judgeBoxes = judgeBoxes;
  batch.keepParts = true;
  batch.progress = &progress;
  batch.request = [&](size_t i) -> std::optional<FileRequest> {
    if (!fetched(i)) return std::nullopt;
    std::string local = localRootRel(list[i]);
    if (onTheRecordsPlace(local) && !recordPlaceTaken.exchange(true)) {
      // The copy's file goes there: this run keeps no record, and a record of an earlier run
      // gives way, so that neither is taken for that file nor written over it.
      record.abandon();
      if (recordFileSize(files, recordFile)) files.remove(recordFile);
    }
    FileRequest request{list[i], hostJoin(settings_.outDir, local)};
    if (!earlier.empty()) {
      request.recordedSize = earlier.size(local);
      if (settings_.verify) {
        const FetchRecord::Validators known = earlier.validators(local);
        request.etag = known.etag;
        request.lastModified = known.lastModified;
      }
      request.part = earlier.part(local);
      if (request.part) record.forget(local);  // this run says what becomes of it
    }
    request.key = std::move(local);
    return request;
  };
  batch.ended = [&](size_t i, const FileEnd& end) {
    using Became = FileEnd::Became;
    uint8_t state = 0;
    if (end.found != Found::kAbsent) state |= kWasPresent;
    if (end.found == Found::kWhole) state |= kWasWhole;
    switch (end.became) {
      case Became::kFetched:
        record.fileInPlace(end.key, end.size, end.etag, end.lastModified);
        if (end.found == Found::kCut) refetched.fetch_add(1);
        if (end.resumed) resumed.fetch_add(1);
        break;
      case Became::kLeftAlone:
      case Became::kUnchanged:
        // A file without a record is taken as it is now.
        if (!end.recorded) record.fileInPlace(end.key, end.size, end.etag, end.lastModified);
        if (end.became == Became::kUnchanged) state |= kUnchanged;
        break;
      case Became::kFailed:
        if (end.part) {
          record.partKept(end.key, *end.part);
          partsKept.fetch_add(1);
        }
        break;
    }
    endState[i] = state;
  };
  batch.storageFailed = [&](size_t, const Error& error) {
    {
      std::lock_guard<std::mutex> hold(outcomeLock);
      if (!outcome.storageError) outcome.storageError = error;
    }
    stopDownloads(StopReason::kNoStorage);
  };
  batch.done = [&](size_t i, const Status& transferred) {
    Status result = transferred;
    if (namesDirectory(i)) result = fileTarget(layout_, settings_.outDir, list[i]).error();
    const uint8_t state = endState[i];
    // A whole file that was there before stays, whatever became of fetching or checking it.
    if (result && (state & kWasWhole)) inPlace.fetch_add(1);
    if (result) {
      // What a stop cut short is not fetched; it did not fail, and a rerun fetches it.
      const bool cut = stop_.load() != StopReason::kNone && result->kind() != ErrorKind::kFailure;
      std::lock_guard<std::mutex> hold(outcomeLock);
      if (cut) {
        outcome.notFetched.emplace_back(list[i]);
        notFetchedCount.fetch_add(1);
        return;
      }
      outcome.failures.push_back({std::string(list[i]), result->text()});
      failedCount.fetch_add(1);
      if (settings_.verify && (state & kWasPresent)) ++verified.failed;
    } else if (!fetched(i)) {
      sharedCount.fetch_add(1);
    } else {
      succeeded.fetch_add(1);
      if (settings_.verify && (state & kWasPresent)) {
        std::lock_guard<std::mutex> hold(outcomeLock);
        ++((state & kUnchanged) ? verified.unchanged : verified.fetchedAgain);
      }
    }
    const int64_t n = completed.fetch_add(1) + 1;
    if (!onTerminal && (n % kProgressEvery == 0 || n == static_cast<int64_t>(total))) {
      console_.out(format("  [segment] %lld/%zu done\n", static_cast<long long>(n), total));
    }
  };

  const auto started = std::chrono::steady_clock::now();
  const auto sample = [&](RateMeter& meter) {
    const auto now = std::chrono::steady_clock::now();
    ProgressSample s;
    s.total = static_cast<int64_t>(total);
    s.present = progress.present.load() + sharedCount.load();
    s.fetched = std::max<int64_t>(0, succeeded.load() - progress.present.load());
    s.failed = failedCount.load();
    s.bytes = progress.bytes.load();
    s.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
    s.rate = meter.add(now, s.bytes);
    s.retrying = progress.retrying.load();
    // Files waiting to try again explain a quiet spell; only silence beside them is a stall.
    if (s.retrying > 0) meter.excuse(now);
    s.quiet = meter.quietFor(now);
    // The line that stays on screen gives the phase's average.
    if (s.done() == s.total && s.elapsed.count() > 0)
      s.rate = static_cast<double>(s.bytes) * 1000 / static_cast<double>(s.elapsed.count());
    if (s.retrying > 0) s.lastRetry = progress.lastRetry();
    return s;
  };

  std::optional<InterruptWatch> watch;
  if (interruptible) watch.emplace();
  // A notice written while the status line stands would run into it: the watcher puts it above.
  if (onTerminal) notices_.hold(true);
  {
    std::optional<std::jthread> watcher;
    if (watch || onTerminal) {
      watcher.emplace([&](std::stop_token stopping) {
        StatusLine line(console_);
        RateMeter meter;
        auto drawn = std::chrono::steady_clock::time_point{};
        // Its pause ends at once when the batch does, which would otherwise wait out the tick.
        std::mutex idle;
        std::condition_variable_any woken;
        while (!stopping.stop_requested()) {
          {
            std::unique_lock<std::mutex> pausing(idle);
            woken.wait_for(pausing, stopping, kWatchTick, [] { return false; });
          }
          if (watch) {
            if (watch->count() >= 2) std::_Exit(kInterruptedStatus);
            if (watch->count() == 1) stopDownloads(StopReason::kInterrupted);
          }
          const auto now = std::chrono::steady_clock::now();
          const std::vector<std::string> said = onTerminal ? notices_.take() : std::vector<std::string>();
          if (!said.empty()) {
            line.erase();
            for (const std::string& notice : said) console_.err(notice);
          }
          if (onTerminal && (now - drawn >= kRedrawEvery || !said.empty())) {
            line.draw(sample(meter));
            drawn = now;
          }
        }
        if (onTerminal) {
          line.draw(sample(meter));
          line.finish();
        }
      });
    }
    client_->fetchFiles(batch);
  }  // the watcher draws the last line and ends
  notices_.hold(false);

  if (recordPlaceTaken) {
    outcome.recordError = Error("a file of the copy is named " + std::string(kRecordName) +
                                ": no record of the files fetched is kept");
  } else {
    outcome.recordError = record.finish(earlier);
  }

  outcome.stop = stop_.load();
  // An interrupt after the last file ended stopped nothing.
  if (outcome.stop == StopReason::kInterrupted && outcome.notFetched.empty())
    outcome.stop = StopReason::kNone;
  outcome.inPlace = static_cast<size_t>(inPlace.load());
  outcome.partsKept = static_cast<size_t>(partsKept.load());
  if (settings_.verify) {
    verified.verified = verified.unchanged + verified.fetchedAgain + verified.failed;
    outcome.verified = verified;
  }
  outcome.totals.fetched = succeeded.load() - progress.present.load();
  outcome.totals.refetched = refetched.load();
  outcome.totals.resumed = resumed.load();
  outcome.totals.present = progress.present.load() + sharedCount.load();
  outcome.totals.failed = failedCount.load();
  outcome.totals.notFetched = notFetchedCount.load();
  outcome.totals.bytes = progress.bytes.load();
  return outcome;
}

}  // namespace plenvik
