#include "live/capture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "manifest/live_timing.h"
#include "mirror/static_copy.h"
#include "manifest/xml_scan.h"
#include "platform/file_system.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "live/clock.h"
#include "live/fetcher.h"
#include "live/intake.h"
#include "live/ledger.h"
#include "live/progress.h"
#include "live/refresher.h"
#include "live/watch.h"

namespace plenvik {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A wait never lasts longer than this, so an interrupt or a late segment is seen in time.
constexpr double kLongestWait = 5.0;
// Nor less, so that a segment due now cannot make us spin.
constexpr double kShortestWait = 0.05;
// The manifest is read again as its minimumUpdatePeriod asks, never more often than this nor
// less often than the longest.
constexpr double kRefreshFloor = 0.5;
constexpr double kRefreshLongest = 30.0;
// Progress lines come at most this often.
constexpr double kProgressEvery = 1.0;

double seconds(std::chrono::milliseconds span) { return static_cast<double>(span.count()) / 1000; }

// Why a capture ends: by one of its own rules, which the reason words, or by an interrupt.
struct Ending {
  std::string reason;
  bool interrupted = false;
};

Ending interruption() { return {"interrupted", true}; }

class Capture {
 public:
  Capture(Fetcher& client, const ClientSettings& clientSettings, const Layout& layout,
          const Console& console, const LivePlan& plan)
      : client_(client),
        clientSettings_(clientSettings),
        layout_(layout),
        console_(console),
        plan_(plan),
        source_(client, console, std::string(plan.manifestURL), std::string(plan.manifestBase)),
        intake_(plan.live, plan.maxSegments) {}

  Result<LiveOutcome> run(std::string body, std::string date) {
    Result<ManifestReading> first = source_.accept(std::move(body));
    if (!first) return first.error();
    reading_ = std::move(*first);
    reading_.readAt = localNow();
    // A choice that leaves a kind of track of the presentation with nothing records nothing.
    if (plan_.selection && !plan_.selection->keepsAll()) {
      const Result<std::vector<PeriodChoice>> chosen =
          choosePresentation(*plan_.selection, presentationOf(reading_.mpd, source_.base()));
      if (!chosen) return chosen.error();
      intake_.choose(plan_.selection);
    }
    clock_ = establishClock(client_, reading_.mpd, source_.base(), date, localNow(),
                            [this] { return localNow(); });
    console_.out(announcement(plan_.live, clock_));
    for (bool fresh = true;; fresh = false) {
      if (Status taken = intake_.takeUp(reading_, source_.base(), clock_, localNow(), fresh)) {
        // What was captured until then is still written.
        console_.err("  ⚠ " + taken->text() + "\n");
        cutShort_ = true;
        return finish({"the capture reached its limit"});
      }
      if (fresh) nextRefresh_ = localNow() + refreshInterval();
      if (const std::optional<std::string>& told = intake_.takeSkewNotice()) console_.out(*told);
      const double now = localNow() + clock_.offset;
      fetchDue(now);
      watchFlow();
      report(false);
      if (std::optional<Ending> ending = ended()) return finish(*ending);
      wait(nextWait(now));
      if (interrupts() > 0) return finish(interruption());
      if (localNow() >= nextRefresh_ && !refresh()) {
        return finish(interrupts() > 0 ? interruption() : Ending{"the manifest could not be read again"});
      }
    }
  }

 private:
  double localNow() const {
    if (plan_.hooks.wallNow) return plan_.hooks.wallNow();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  int interrupts() const { return plan_.hooks.interrupts ? plan_.hooks.interrupts() : 0; }
  void wait(double span) const {
    const auto ms = std::chrono::milliseconds(static_cast<int64_t>(span * 1000));
    if (plan_.hooks.sleep)
      plan_.hooks.sleep(ms);
    else
      std::this_thread::sleep_for(ms);
  }

  double refreshInterval() const {
    const std::optional<double>& asked = intake_.timing().minimumUpdatePeriod;
    const double interval = asked && *asked > 0 ? *asked : intake_.segmentLength();
    return std::clamp(interval, kRefreshFloor, kRefreshLongest);
  }

  // Reads the manifest again. An outage is waited out, with the segments already known still
  // fetched, for as long as the setting asks and they could still be fetched; false once given
  // up.
  bool refresh() {
    // An outage lasts from the read that first failed, retries and all.
    const double asked = localNow();
    Result<ManifestReading> again = source_.read();
    const double local = localNow();
    if (again) {
      reading_ = std::move(*again);
      reading_.readAt = asked;
      if (std::optional<double> lasted = outage_.recovered(local))
        console_.out(format("[live] the manifest can be read again, after %.0f s\n", *lasted));
      nextRefresh_ = local + refreshInterval();
      return true;
    }
    if (interrupts() > 0) return false;
    if (outage_.failed(asked)) {
      console_.err("  ⚠ " + again.error().text() +
                   ": the capture goes on with the segments it knows and reads it again\n");
    }
    std::optional<double> windowLeft;
    if (const std::optional<double>& depth = intake_.timing().timeShiftBufferDepth)
      windowLeft = intake_.timing().availabilityStart + intake_.newestEnd() + *depth -
                   (local + clock_.offset);
    if (outage_.givesUp(local, seconds(plan_.live.outageLimit), windowLeft)) {
      lostManifest_ = true;
      return false;
    }
    nextRefresh_ = local + outage_.retryIn();
    return true;
  }

  void watchFlow() {
    if (intake_.listedGrew(stall_)) console_.out("[live] new segments again: the stream goes on\n");
    if (!intake_.timing().dynamic || outage_.out()) {
      flow_ = Flow::kFlowing;
      return;
    }
    // A manifest updated less often than a segment lasts lists new ones in bursts.
    const double segment = stallUnit();
    flow_ = stall_.flow(intake_.edge(), segment, seconds(plan_.live.stallLimit),
                        intake_.timing().timeShiftBufferDepth);
    if (flow_ == Flow::kFlowing) {
      stallWarned_ = false;
    } else if (!stallWarned_) {
      stallWarned_ = true;
      console_.err(format("  ⚠ no new segment for %.0f s past when the next was due: the stream "
                          "may have stopped\n",
                          stall_.overdue(intake_.edge(), segment)));
    }
  }
  // Segments that follow from the clock come whenever the manifest is updated.
  double stallUnit() const {
    if (intake_.onlyByClock()) return intake_.segmentLength();
    return std::max(intake_.segmentLength(), intake_.timing().minimumUpdatePeriod.value_or(0));
  }

  // Fetches every waiting segment that is available now, and every initialization not yet
  // fetched, as one batch.
  void fetchDue(double now) {
    std::vector<Due> due = intake_.due(now);
    if (due.empty()) return;
    if (!fetcher_) {
      fetcher_ = plan_.hooks.fetcher ? plan_.hooks.fetcher()
                                     : httpLiveFetcher(clientSettings_, intake_.segmentLength(),
                                                       layout_, std::string(plan_.outDir),
                                                       plan_.workers, plan_.force);
    }
    std::vector<std::string> urls;
    urls.reserve(due.size());
    for (const Due& d : due) urls.push_back(d.url);
    std::vector<size_t> notThere;
    fetcher_->fetch(urls, [&](size_t i, const Fetched& fetched) {
      if (fetched.error) {
        // Transfers cut short by a second interrupt failed nothing: they are what was not
        // captured, not gaps in what was.
        if (interrupts() > 1) return;
        if (fetched.notThere) {
          notThere.push_back(i);
          return;
        }
        failures_.push_back({due[i].url, fetched.error->text()});
        intake_.settle(due[i], SegmentState::kFailed);
        return;
      }
      bytes_ += static_cast<double>(fetched.bytes);
      if (fetched.bytes > 0) fetchedNow_.push_back(due[i].url);
      intake_.settle(due[i], SegmentState::kDone);
    });
    // Asked for again from when the batch ended.
    const double after = localNow() + clock_.offset;
    for (const size_t i : notThere) intake_.notThere(due[i], after);
  }

  void report(bool last) {
    const double local = localNow();
    const Counts& counts = intake_.counts();
    if (!last && local - lastReport_ < kProgressEvery) return;
    if (last && counts.done == reported_) return;
    lastReport_ = local;
    Progress progress;
    progress.captured = std::max(0.0, intake_.capturedEnd() - intake_.from());
    progress.behind = intake_.behind();
    progress.done = counts.done;
    progress.fresh = counts.done - reported_;
    progress.waiting = intake_.notThereYet();
    progress.gaps = counts.missed;
    progress.failed = counts.failed;
    progress.bytes = bytes_;
    progress.outage = outage_.out();
    if (flow_ != Flow::kFlowing)
      progress.stalled = stall_.overdue(intake_.edge(), stallUnit());
    reported_ = counts.done;
    console_.out(progressLine(plan_.live, progress));
  }

  std::optional<Ending> ended() const {
    if (interrupts() > 0) return interruption();
    if (flow_ == Flow::kDead) {
      return Ending{format("the stream stopped: no new segment for %.0f s",
                           stall_.overdue(intake_.edge(), stallUnit()))};
    }
    if (std::optional<std::string> reason = intake_.ended()) return Ending{std::move(*reason)};
    return std::nullopt;
  }

  double nextWait(double now) const {
    const double refresh = nextRefresh_ - localNow();
    return std::clamp(std::min(refresh, intake_.nextDue(now) - now), kShortestWait, kLongestWait);
  }

  Result<LiveOutcome> finish(const Ending& ending) {
    const std::string& reason = ending.reason;
    report(true);
    if (flow_ == Flow::kDead) intake_.forgetUnmade();
    Assembly copy = intake_.assemble();
    // What the copy leaves out goes, all of it when there is no copy.
    removeLeftOut(copy);
    if (copy.periods.empty()) {
      return Error("nothing of the live presentation was captured (" + reason +
                   "): " + intake_.explainNothing(clock_));
    }
    LiveOutcome outcome;
    outcome.reason = reason;
    outcome.stopNow = interrupts() > 1;
    outcome.failures = failures_;
    outcome.gaps = copy.gaps;
    outcome.periods = copy.periods.size();
    outcome.mediaSeconds = std::max(0.0, copy.duration);
    outcome.staticManifest = writeStaticCopy(reading_.body, copy.periods, copy.duration);
    const bool whole = !ending.interrupted && !lostManifest_ && !cutShort_ && flow_ != Flow::kDead;
    outcome.complete = whole && outcome.gaps == 0 && failures_.empty();
    if (copy.slivers > 0) {
      console_.out(format("[live] left out %llu stretch%s that lacked a kind of track the capture has\n",
                          static_cast<unsigned long long>(copy.slivers), copy.slivers == 1 ? "" : "es"));
    }
    console_.out(format("[live] capture ended: %s; %s of media, %llu period%s, %llu gap%s\n",
                        reason.c_str(), clockText(outcome.mediaSeconds).c_str(),
                        static_cast<unsigned long long>(outcome.periods),
                        outcome.periods == 1 ? "" : "s",
                        static_cast<unsigned long long>(outcome.gaps), outcome.gaps == 1 ? "" : "s"));
    return outcome;
  }

  // Files this capture fetched that the copy leaves out (a track's tail past where the others
  // end, a stretch lacking a kind of track): nothing reads them, so they go. A file that was in
  // place before the capture, or whose place a kept file shares, stays.
  void removeLeftOut(const Assembly& copy) const {
    std::unordered_set<std::string> kept;
    const auto place = [&](const std::string& url) {
      Result<std::string> target = fileTarget(layout_, plan_.outDir, url);
      return target ? *target : std::string();
    };
    for (const CapturedPeriod& period : copy.periods) {
      for (const CapturedTrack& track : period.tracks) {
        if (!track.initURL.empty()) kept.insert(place(track.initURL));
        for (const CapturedSegment& segment : track.segments) kept.insert(place(segment.url));
      }
    }
    for (const std::string& url : fetchedNow_) {
      const std::string target = place(url);
      if (target.empty() || kept.contains(target)) continue;
      std::error_code failed;
      if (!std::filesystem::remove(pathFromUtf8(target), failed)) continue;
      // And the folders of its place in the copy that now hold nothing.
      const std::string local = localRootRel(layout_, url);
      for (size_t cut = local.rfind('/'); cut != std::string::npos && cut > 0;
           cut = local.rfind('/', cut - 1)) {
        const std::filesystem::path folder =
            pathFromUtf8(hostJoin(plan_.outDir, local.substr(0, cut)));
        if (!std::filesystem::is_empty(folder, failed) || failed ||
            !std::filesystem::remove(folder, failed)) {
          break;
        }
      }
    }
  }

  Fetcher& client_;
  const ClientSettings& clientSettings_;
  const Layout& layout_;
  const Console& console_;
  const LivePlan& plan_;
  ManifestSource source_;
  Intake intake_;
  ManifestReading reading_;
  LiveClock clock_;
  std::unique_ptr<LiveFetcher> fetcher_;
  std::vector<FileOutcome> failures_;
  std::vector<std::string> fetchedNow_;  // URLs whose files this capture wrote
  StallWatch stall_;
  OutageWatch outage_;
  Flow flow_ = Flow::kFlowing;
  bool stallWarned_ = false;
  double nextRefresh_ = 0;  // local clock
  double lastReport_ = -kInfinity;
  size_t reported_ = 0;
  double bytes_ = 0;
  bool lostManifest_ = false;
  bool cutShort_ = false;  // a bound of the capture was reached
};

}  // namespace

Result<LiveOutcome> captureLive(Fetcher& client, const ClientSettings& clientSettings,
                                const Layout& layout, const Console& console,
                                const LivePlan& plan, std::string body, std::string date) {
  Capture capture(client, clientSettings, layout, console, plan);
  return capture.run(std::move(body), std::move(date));
}

}  // namespace plenvik
