#include "run/live_capture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "manifest/decode.h"
#include "manifest/enumerate.h"
#include "manifest/live_timing.h"
#include "manifest/segment_info.h"
#include "manifest/template.h"
#include "mirror/static_copy.h"
#include "mirror/xml_scan.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/url.h"
#include "platform/utf8_path.h"
#include "run/live_clock.h"

namespace plenvik {

bool isDynamicManifest(std::string_view body) {
  XmlScanner scan(body);
  XmlItem item;
  while (scan.next(item)) {
    // Whatever stands before the root, such as the XML declaration, is passed over.
    if (item.kind != XmlToken::StartTag) continue;
    for (const XmlAttribute& attr : item.attributes) {
      if (attr.name == "type") return attr.value.of(body) == "dynamic";
    }
    // The first start tag is the root. Without a type attribute it counts as static, the default
    // for an MPD, and a type on a nested element is not looked at.
    return false;
  }
  // No start tag at all, as in an empty body.
  return false;
}

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A refresh never waits longer than this, so an interrupt or a late segment is seen in time.
constexpr double kLongestWait = 5.0;
// Nor less, so that a manifest asking for no pause cannot make us spin.
constexpr double kShortestWait = 0.05;
// Reads of the manifest that may fail in a row before the capture ends.
constexpr int kManifestFailures = 3;
// The newest segments of one representation one refresh may take up: a window of five and a
// half hours of two-second segments.
constexpr int64_t kWindowLimit = 10'000;
// Segments one capture may hold, whatever the limits of a static copy: about 250 bytes each.
constexpr int64_t kMaxCapturedSegments = 4'000'000;
// Two times closer than this are one: timelines in different timescales round differently.
constexpr double kSameTime = 1e-3;

enum class SegmentState { kWaiting, kDone, kFailed, kMissed };

struct Segment {
  TimedSegment timed;
  std::string url;
  double start = 0;  // on the presentation's timeline, seconds since availabilityStartTime
  double end = 0;
  double availableFrom = 0;   // wall clock
  double availableUntil = 0;  // wall clock
  SegmentState state = SegmentState::kWaiting;
};

struct Track {
  std::string periodKey;
  size_t set = 0;
  size_t rep = 0;
  bool asWritten = false;  // one file: fetched by the copy afterwards, as written
  int64_t timescale = 1;
  int64_t presentationTimeOffset = 0;
  double periodStart = 0;
  std::optional<double> periodEnd;  // on the presentation's timeline, once known
  std::string initURL;
  std::map<int64_t, Segment> segments;  // by media time
  // The newest end among fetched segments, and among those fetched or given up.
  double newestDone = -std::numeric_limits<double>::infinity();
  double newestSettled = -std::numeric_limits<double>::infinity();
};

struct PeriodState {
  std::string key;
  std::string id;
  std::string markup;
  PeriodTiming timing;
};

std::string clockText(double seconds) {
  const auto whole = static_cast<long long>(std::max(0.0, std::floor(seconds)));
  if (whole >= 3600) return format("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return format("%02lld:%02lld", whole / 60, whole % 60);
}

// The media of one representation in one refresh: how it is addressed and where it is.
struct Addressing {
  SegmentTiming timing;
  std::string base;
  std::string media;  // a template's pattern; empty for a list
  std::string initURL;
  const std::vector<xSegmentURL>* list = nullptr;
  std::string id;
  std::string bandwidth;
};

class Capture {
 public:
  Capture(HttpClient& client, const ClientSettings& clientSettings, const Layout& layout,
          const Console& console, const LivePlan& plan)
      : client_(client),
        clientSettings_(clientSettings),
        layout_(layout),
        console_(console),
        plan_(plan),
        url_(plan.manifestURL),
        base_(plan.manifestBase.empty() ? plan.manifestURL : plan.manifestBase) {}

  Result<LiveOutcome> run(std::string body, std::string date) {
    xMPD mpd;
    if (Status bad = decodeMpd(body, mpd))
      return Error::wrap("failed to parse MPD " + url_, *bad);
    const double receivedAt = localNow();
    clock_ = establishClock(client_, mpd, base_, date, receivedAt, [this] { return localNow(); });
    announce();
    bool first = true;
    for (;;) {
      const double now = localNow() + clock_.offset;
      if (Status taken = takeUp(mpd, body, now, first)) {
        // What was captured until then is still written.
        console_.err("  ⚠ " + taken->text() + "\n");
        cutShort_ = true;
        return finish("the capture reached its limit");
      }
      first = false;
      fetchDue(now);
      report(now);
      if (std::optional<std::string> reason = ended()) return finish(*reason);
      const double pause = nextWait();
      wait(pause);
      if (interrupts() > 0) return finish("interrupted");
      if (!refresh(mpd, body)) {
        return finish(interrupts() > 0 ? "interrupted" : "the manifest could not be read again");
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
  void wait(double seconds) const {
    const auto span = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    if (plan_.hooks.sleep)
      plan_.hooks.sleep(span);
    else
      std::this_thread::sleep_for(span);
  }

  void announce() const {
    console_.out("[live] dynamic presentation: capturing it as a static copy\n");
    std::string mode;
    switch (plan_.live.span) {
      case LiveSettings::Span::kWindow:
        mode = "the window available now";
        break;
      case LiveSettings::Span::kDuration:
        mode = clockText(static_cast<double>(plan_.live.duration.count()) / 1000) +
               " from the live edge";
        break;
      case LiveSettings::Span::kUntilEnd:
        mode = "until the event ends";
        break;
    }
    if (plan_.live.fromWindow && plan_.live.span != LiveSettings::Span::kWindow)
      mode += ", from the oldest available segment";
    console_.out("[live] mode    : " + mode + "\n");
    console_.out(format("[live] clock   : %s, offset %+.3f s\n", clock_.source.c_str(),
                        clock_.offset));
    if (!plan_.live.asked) {
      console_.out(
          "[live] copying the time-shift window available now; record longer with "
          "-live-duration D, -live-until-end or -live-from window\n");
    }
  }

  // Reads the manifest again, from where it says it now is. False once it has failed too
  // often in a row.
  bool refresh(xMPD& mpd, std::string& body) {
    for (int failures = 0; failures < kManifestFailures;) {
      std::string date;
      std::string base;
      Result<std::string> again = client_.fetchBytes(url_, &date, &base);
      xMPD next;
      if (again && !decodeMpd(*again, next)) {
        body = std::move(*again);
        mpd = std::move(next);
        base_ = std::move(base);
        if (!mpd.Locations.empty()) {
          const std::string moved(trimUnicodeSpace(mpd.Locations.front().Text));
          if (!moved.empty()) url_ = base_ = resolveURL(base_, moved);
        }
        return true;
      }
      ++failures;
      const std::string why = again ? "not a manifest" : again.error().text();
      console_.err("  ⚠ failed to read manifest " + url_ + " again: " + why + "\n");
      if (interrupts() > 0) return false;
      wait(1.0);
    }
    lostManifest_ = true;
    return false;
  }

  // Takes up every segment of this reading of the manifest that is available and belongs to
  // the capture.
  Status takeUp(const xMPD& read, const std::string& body, double now, bool first) {
    std::vector<std::string> markups;
    for (const std::string_view markup : periodMarkups(body)) markups.emplace_back(markup);
    // Remote periods stand where their links do, read against this manifest.
    xMPD spliced;
    const bool links = std::any_of(read.Periods.begin(), read.Periods.end(),
                                   [](const xPeriod& p) { return !p.XlinkHref.empty(); });
    if (links) {
      spliced = read;
      spliceRemotePeriods(spliced, markups);
    }
    const xMPD& mpd = links ? spliced : read;
    LiveTiming live = liveTimingOf(mpd);
    eventEnded_ = !live.dynamic || !live.minimumUpdatePeriod;
    // Once static, everything the presentation lists is there to be fetched.
    if (!live.dynamic) live.timeShiftBufferDepth.reset();
    live_ = live;
    lastBody_ = body;
    edge_ = live.dynamic ? now - live.availabilityStart : kInfinity;
    const std::vector<PeriodTiming> timings = periodTimings(mpd);
    // An event also ends when its last period closes and the clock has passed its end.
    if (!timings.empty() && timings.back().end &&
        now >= live.availabilityStart + *timings.back().end) {
      eventEnded_ = true;
    }
    const std::string rootBase = firstBase(mpd.BaseURLs, base_);
    newestEnd_ = -kInfinity;
    std::vector<std::pair<Track*, std::vector<TimedSegment>>> found;
    for (size_t p = 0; p < mpd.Periods.size(); ++p) {
      const xPeriod& period = mpd.Periods[p];
      if (!period.XlinkHref.empty()) continue;
      if (live.dynamic && live.availabilityStart + timings[p].start > now) continue;
      PeriodState& state = periodState(period, timings[p], p);
      if (p < markups.size()) state.markup = markups[p];
      state.timing = timings[p];
      const std::string periodBase = firstBase(period.BaseURLs, rootBase);
      for (size_t s = 0; s < period.AdaptationSets.size(); ++s) {
        const xAdaptationSet& set = period.AdaptationSets[s];
        const std::string setBase = firstBase(set.BaseURLs, periodBase);
        for (size_t r = 0; r < set.Representations.size(); ++r) {
          const xRepresentation& rep = set.Representations[r];
          Track& track = trackOf(state, s, r, rep);
          track.periodStart = timings[p].start;
          track.periodEnd = timings[p].end;
          const std::optional<Addressing> addressing =
              addressingOf(period, set, rep, firstBase(rep.BaseURLs, setBase));
          if (!addressing) {
            track.asWritten = true;
            continue;
          }
          track.timescale = addressing->timing.timescale;
          track.presentationTimeOffset = addressing->timing.presentationTimeOffset;
          if (track.initURL.empty()) track.initURL = addressing->initURL;
          std::vector<TimedSegment> available =
              availableSegments(addressing->timing, timings[p], live, now, kWindowLimit);
          if (!available.empty()) {
            newestEnd_ = std::max(newestEnd_, timings[p].start +
                                                  available.back().end(addressing->timing));
          }
          addressings_[&track] = *addressing;
          found.emplace_back(&track, std::move(available));
        }
      }
    }
    if (first) chooseSpan(found);
    for (auto& [track, available] : found) {
      const Addressing& addressing = addressings_.at(track);
      for (const TimedSegment& timed : available) {
        if (Status full = admit(*track, addressing, timed, live)) return full;
      }
    }
    addressings_.clear();
    return std::nullopt;
  }

  // Each link is read once, when first met, as players do for links resolved on load. A link
  // that cannot be read leaves its period out, with a warning.
  void spliceRemotePeriods(xMPD& mpd, std::vector<std::string>& markups) {
    const std::string rootBase = firstBase(mpd.BaseURLs, base_);
    std::vector<xPeriod> periods;
    std::vector<std::string> texts;
    for (size_t p = 0; p < mpd.Periods.size(); ++p) {
      xPeriod& period = mpd.Periods[p];
      std::string markup = p < markups.size() ? std::move(markups[p]) : std::string();
      if (period.XlinkHref.empty()) {
        periods.push_back(std::move(period));
        texts.push_back(std::move(markup));
        continue;
      }
      if (period.XlinkHref == kResolveToZero) continue;
      const std::string link = resolveURL(rootBase, period.XlinkHref);
      auto [it, added] = remote_.try_emplace(link);
      if (added) {
        Result<std::string> body = client_.fetchBytes(link);
        xMPD decoded;
        if (body && !decodeMpd(*body, decoded) && !decoded.Periods.empty()) {
          it->second = std::move(*body);
        } else {
          console_.err("  ⚠ remote period " + link + " cannot be read: left out of the copy\n");
        }
      }
      if (it->second.empty()) continue;
      xMPD decoded;
      if (decodeMpd(it->second, decoded) || decoded.Periods.empty()) continue;
      periods.push_back(std::move(decoded.Periods.front()));
      texts.push_back(rootMarkup(it->second));
    }
    mpd.Periods = std::move(periods);
    markups = std::move(texts);
  }

  // A remote period's document from its root element on.
  static std::string rootMarkup(std::string_view document) {
    XmlScanner scan(document);
    XmlItem item;
    while (scan.next(item)) {
      if (item.kind == XmlToken::StartTag) return std::string(document.substr(item.whole.begin));
    }
    return {};
  }

  PeriodState& periodState(const xPeriod& period, const PeriodTiming& timing, size_t index) {
    const std::string key = !period.ID.empty()
                                ? "id " + period.ID
                                : format("start %.3f", timing.start) + format(" #%llu", static_cast<unsigned long long>(index));
    for (PeriodState& state : periods_) {
      if (state.key == key) return state;
    }
    periods_.push_back({key, period.ID.empty() ? format("p%llu", static_cast<unsigned long long>(periods_.size())) : period.ID,
                        {}, timing});
    return periods_.back();
  }

  Track& trackOf(const PeriodState& period, size_t set, size_t rep, const xRepresentation& r) {
    const std::string key =
        period.key + "\n" + std::to_string(set) + "\n" + (r.ID.empty() ? std::to_string(rep) : r.ID);
    Track& track = tracks_[key];
    if (track.periodKey.empty()) {
      track.periodKey = period.key;
      order_.push_back(&track);
    }
    track.set = set;
    track.rep = rep;
    return track;
  }

  std::optional<Addressing> addressingOf(const xPeriod& period, const xAdaptationSet& set,
                                         const xRepresentation& rep, const std::string& base) const {
    const SegmentInfoLevels levels = segmentInfoOf(period, set, rep);
    if (levels.hasBase() || (!levels.hasTemplate() && !levels.hasList())) return std::nullopt;
    Addressing found;
    found.base = base;
    found.id = rep.ID;
    found.bandwidth = rep.Bandwidth;
    if (levels.hasList() && !levels.hasTemplate()) {
      found.timing = *segmentTimingOf(levels, true);
      const ListView list = mergedList(levels);
      found.list = list.SegmentURLs;
      if (list.Initialization && !list.Initialization->SourceURL.empty())
        found.initURL = resolveURL(base, list.Initialization->SourceURL);
      return found;
    }
    found.timing = *segmentTimingOf(levels, false);
    const TemplateView view = mergedTemplate(levels);
    found.media = std::string(view.Media);
    if (!view.Init.empty())
      found.initURL = resolveURL(base, expandTemplate(view.Init, rep.ID, rep.Bandwidth, 0, 0));
    if (found.media.empty()) return std::nullopt;
    return found;
  }

  std::string urlOf(const Addressing& addressing, const TimedSegment& timed) const {
    if (addressing.list) {
      const auto index = static_cast<size_t>(timed.index);
      if (index >= addressing.list->size()) return {};
      return resolveURL(addressing.base, (*addressing.list)[index].Media);
    }
    return resolveURL(addressing.base,
                      expandTemplate(addressing.media, addressing.id, addressing.bandwidth,
                                     timed.number, timed.time));
  }

  // The first reading fixes the span: from the live edge (the newest segment every
  // representation has) or the oldest segment of the window, to the asked length.
  void chooseSpan(const std::vector<std::pair<Track*, std::vector<TimedSegment>>>& found) {
    // The edge is in the latest period that has segments, the window's start in the earliest.
    double latestPeriod = -kInfinity;
    double earliestPeriod = kInfinity;
    for (const auto& [track, available] : found) {
      if (available.empty()) continue;
      latestPeriod = std::max(latestPeriod, track->periodStart);
      earliestPeriod = std::min(earliestPeriod, track->periodStart);
    }
    if (!std::isfinite(latestPeriod)) {
      from_ = -kInfinity;  // nothing yet: the first segment to come starts the capture
      to_ = kInfinity;
      spanOpen_ = true;
      return;
    }
    // Where every track of the latest period has a segment under way, and where every track of
    // the earliest has one in the window: each track then starts with the segment that covers
    // that instant, so none starts a whole segment after the others.
    double newestStart = -kInfinity;
    double oldestStart = -kInfinity;
    double edge = -kInfinity;
    for (const auto& [track, available] : found) {
      if (available.empty()) continue;
      const SegmentTiming& timing = addressings_.at(track).timing;
      if (track->periodStart == latestPeriod)
        newestStart = std::max(newestStart, track->periodStart + available.back().start(timing));
      if (track->periodStart == earliestPeriod)
        oldestStart = std::max(oldestStart, track->periodStart + available.front().start(timing));
      edge = std::max(edge, track->periodStart + available.back().end(timing));
    }
    const bool window = plan_.live.fromWindow || plan_.live.span == LiveSettings::Span::kWindow;
    from_ = window ? oldestStart : newestStart;
    switch (plan_.live.span) {
      case LiveSettings::Span::kWindow:
        to_ = edge;
        break;
      case LiveSettings::Span::kDuration:
        to_ = from_ + static_cast<double>(plan_.live.duration.count()) / 1000;
        break;
      case LiveSettings::Span::kUntilEnd:
        to_ = kInfinity;
        break;
    }
  }

  Status admit(Track& track, const Addressing& addressing, const TimedSegment& timed,
               const LiveTiming& live) {
    const double start = track.periodStart + timed.start(addressing.timing);
    const double end = track.periodStart + timed.end(addressing.timing);
    if (spanOpen_) {
      // The capture starts with the first segment that comes.
      spanOpen_ = false;
      from_ = start;
      if (plan_.live.span == LiveSettings::Span::kDuration)
        to_ = from_ + static_cast<double>(plan_.live.duration.count()) / 1000;
    }
    // A segment belongs to the capture when most of it lies inside the span: tracks whose
    // segments end at different times then start within half a segment of each other.
    if ((start + end) / 2 < from_ - kSameTime || start >= to_ - kSameTime) return std::nullopt;
    const std::string url = urlOf(addressing, timed);
    if (url.empty()) return std::nullopt;
    auto [it, added] = track.segments.try_emplace(timed.time);
    Segment& segment = it->second;
    if (!added) {
      // A refresh may sign the same segment's URL anew; the newest one is fetched.
      if (segment.state == SegmentState::kWaiting) segment.url = url;
      return std::nullopt;
    }
    const int64_t most = std::min(plan_.maxSegments, kMaxCapturedSegments);
    if (++held_ > most) {
      return Error(format("too many segments in the live capture: more than %lld",
                          static_cast<long long>(most)));
    }
    PeriodTiming period{track.periodStart, std::nullopt};
    segment.timed = timed;
    segment.url = url;
    segment.start = start;
    segment.end = end;
    segment.availableFrom = availableFrom(timed, addressing.timing, period, live);
    segment.availableUntil = availableUntil(timed, addressing.timing, period, live);
    shortest_ = std::min(shortest_, end - start);
    waiting_.push_back({&track, &segment});
    return std::nullopt;
  }

  // Fetches every waiting segment that is available now, and every initialization not yet
  // fetched, as one batch.
  void fetchDue(double now) {
    struct Due {
      std::string url;
      Segment* segment;  // null for an initialization
      Track* track;
    };
    std::vector<Due> due;
    std::vector<std::pair<Track*, Segment*>> still;
    for (const auto& [track, segment] : waiting_) {
      if (segment->availableUntil < now) {
        settle(*track, *segment, SegmentState::kMissed);
        continue;
      }
      if (segment->availableFrom > now) {
        still.push_back({track, segment});
        continue;
      }
      due.push_back({segment->url, segment, track});
      if (!track->initURL.empty() && !initsFetched_.contains(track->initURL)) {
        initsFetched_.insert({track->initURL, false});
        due.push_back({track->initURL, nullptr, track});
      }
    }
    waiting_ = std::move(still);
    if (due.empty()) return;
    HttpClient& client = segmentClient();
    std::mutex lock;
    FileBatch batch;
    batch.count = due.size();
    batch.parallel = static_cast<size_t>(std::clamp<int64_t>(plan_.workers, 1, 1024));
    batch.force = plan_.force;
    batch.request = [&](size_t i) -> std::optional<FileRequest> {
      return FileRequest{due[i].url, localAbs(layout_, plan_.outDir, due[i].url)};
    };
    batch.done = [&](size_t i, const Status& result) {
      std::lock_guard<std::mutex> hold(lock);
      Due& d = due[i];
      if (result) {
        // Transfers cut short by a second interrupt failed nothing: they are what was not
        // captured, not gaps in what was.
        if (interrupts() > 1) return;
        failures_.push_back({d.url, result->text()});
        if (d.segment) settle(*d.track, *d.segment, SegmentState::kFailed);
        return;
      }
      std::error_code ignored;
      const auto size = std::filesystem::file_size(
          pathFromUtf8(localAbs(layout_, plan_.outDir, d.url)), ignored);
      if (!ignored) bytes_ += static_cast<double>(size);
      if (d.segment) {
        settle(*d.track, *d.segment, SegmentState::kDone);
      } else {
        initsFetched_[d.url] = true;
      }
    };
    client.fetchFiles(batch);
  }

  // Segment fetches retry a refusal within about one segment's length: a segment asked for a
  // little early (clocks differ) comes soon, and one that never comes is a gap, not a stall.
  HttpClient& segmentClient() {
    if (!segmentClient_) {
      ClientSettings settings = clientSettings_;
      const double length = std::isfinite(shortest_) ? shortest_ : 2.0;
      const auto unit = std::chrono::milliseconds(static_cast<int64_t>(length * 1000 / 15));
      settings.waitUnit = std::clamp(unit, std::chrono::milliseconds(10), clientSettings_.waitUnit);
      segmentClient_ = std::make_unique<HttpClient>(std::move(settings));
    }
    return *segmentClient_;
  }

  void settle(Track& track, Segment& segment, SegmentState state) {
    segment.state = state;
    track.newestSettled = std::max(track.newestSettled, segment.end);
    switch (state) {
      case SegmentState::kDone:
        track.newestDone = std::max(track.newestDone, segment.end);
        ++done_;
        break;
      case SegmentState::kFailed:
        ++failed_;
        break;
      case SegmentState::kMissed:
        ++missed_;
        break;
      case SegmentState::kWaiting:
        break;
    }
  }

  // How far every representation has come: the least of their newest ends, of segments
  // fetched (`done`) or fetched or given up.
  double reachedEnd(bool done) const {
    double end = kInfinity;
    bool any = false;
    for (const Track* track : order_) {
      if (track->asWritten || track->segments.empty()) continue;
      // A period that has ended holds a track back no longer: later periods go on.
      if (track->periodEnd && edge_ >= *track->periodEnd && !waitingIn(*track)) continue;
      end = std::min(end, done ? track->newestDone : track->newestSettled);
      any = true;
    }
    return any ? end : from_;
  }
  double capturedEnd() const { return reachedEnd(true); }
  double settledEnd() const { return reachedEnd(false); }

  bool waiting() const { return !waiting_.empty(); }
  bool waitingIn(const Track& track) const {
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const auto& entry) { return entry.first == &track; });
  }

  void report(double now) {
    const double captured = std::max(0.0, capturedEnd() - from_);
    std::string progress = "[live] " + clockText(std::isfinite(captured) ? captured : 0);
    if (plan_.live.span == LiveSettings::Span::kDuration)
      progress += "/" + clockText(static_cast<double>(plan_.live.duration.count()) / 1000);
    const double edge = now - live_.availabilityStart;
    const double behind = std::isfinite(newestEnd_) ? std::max(0.0, edge - capturedEnd()) : 0;
    using Count = unsigned long long;  // %zu is not read alike by every C library
    progress += format("  behind edge %.1f s  segments %llu (+%llu)  gaps %llu  failed %llu  %.1f MB\n",
                       std::isfinite(behind) ? behind : 0.0, Count{done_}, Count{done_ - reported_},
                       Count{missed_}, Count{failed_}, bytes_ / 1024 / 1024);
    reported_ = done_;
    console_.out(progress);
  }

  std::optional<std::string> ended() const {
    if (interrupts() > 0) return "interrupted";
    if (waiting()) return std::nullopt;
    switch (plan_.live.span) {
      case LiveSettings::Span::kWindow:
        return "the window available now is copied";
      case LiveSettings::Span::kDuration:
        if (settledEnd() >= to_ - shortest_ / 2) return "the span asked for is recorded";
        break;
      case LiveSettings::Span::kUntilEnd:
        break;
    }
    if (eventEnded_) return "the event ended";
    return std::nullopt;
  }

  double nextWait() const {
    double until = live_.minimumUpdatePeriod.value_or(kLongestWait);
    const double now = localNow() + clock_.offset;
    for (const auto& [track, segment] : waiting_) until = std::min(until, segment->availableFrom - now);
    // Without a waiting segment, the next one comes about one segment after the newest.
    if (!waiting() && std::isfinite(shortest_)) until = std::min(until, shortest_);
    return std::clamp(until, kShortestWait, kLongestWait);
  }

  // What the copy holds: per period, spans without a gap, each a period of the copy.
  Result<LiveOutcome> finish(const std::string& reason) {
    LiveOutcome outcome;
    outcome.reason = reason;
    outcome.stopNow = interrupts() > 1;
    outcome.failures = failures_;
    std::vector<CapturedPeriod> copied;
    double at = 0;
    for (const PeriodState& period : periods_) {
      appendPieces(period, copied, at, outcome.gaps);
    }
    outcome.mediaSeconds = at;
    outcome.periods = copied.size();
    outcome.staticManifest = writeStaticCopy(lastBody_.empty() ? std::string_view() : lastBody_,
                                             copied, at);
    const bool whole = reason != "interrupted" && !lostManifest_ && !cutShort_;
    const bool anything = done_ > 0 || std::any_of(order_.begin(), order_.end(),
                                                   [](const Track* t) { return t->asWritten; });
    outcome.complete = whole && outcome.gaps == 0 && failures_.empty() && anything;
    console_.out(format("[live] capture ended: %s; %s of media, %llu period%s, %llu gap%s\n",
                        reason.c_str(), clockText(at).c_str(),
                        static_cast<unsigned long long>(outcome.periods),
                        outcome.periods == 1 ? "" : "s",
                        static_cast<unsigned long long>(outcome.gaps), outcome.gaps == 1 ? "" : "s"));
    return outcome;
  }

  // A gap is where any representation lacks a segment it should have: each stretch between
  // gaps is a period of its own, since not every player crosses a jump in a timeline.
  void appendPieces(const PeriodState& period, std::vector<CapturedPeriod>& copied, double& at,
                    size_t& gaps) const {
    std::vector<const Track*> tracks;
    for (const Track* track : order_) {
      if (track->periodKey == period.key) tracks.push_back(track);
    }
    std::vector<std::pair<double, double>> holes;
    double first = kInfinity;
    double last = -kInfinity;
    for (const Track* track : tracks) {
      // A representation none of whose segments came is left out (its failures are listed);
      // it makes no gap in the others.
      if (track->newestDone == -kInfinity) continue;
      const Segment* previous = nullptr;
      for (const auto& [time, segment] : track->segments) {
        if (segment.state == SegmentState::kWaiting) continue;  // the capture ended first
        if (segment.state != SegmentState::kDone) {
          holes.emplace_back(segment.start, segment.end);
          continue;
        }
        if (previous && segment.start > previous->end + kSameTime)
          holes.emplace_back(previous->end, segment.start);
        first = std::min(first, segment.start);
        last = std::max(last, segment.end);
        previous = &segment;
      }
    }
    if (!std::isfinite(first)) {
      appendWhole(period, tracks, copied, at);
      return;
    }
    std::sort(holes.begin(), holes.end());
    std::vector<std::pair<double, double>> spans;
    double from = std::max(first, from_);
    double holeEnd = -kInfinity;  // of the gap being merged
    for (const auto& [start, end] : holes) {
      if (end <= from) continue;
      if (start > holeEnd + kSameTime) ++gaps;  // holes that touch are one gap
      holeEnd = std::max(holeEnd, end);
      if (start > from + kSameTime) spans.emplace_back(from, start);
      from = std::max(from, end);
    }
    if (last > from + kSameTime) spans.emplace_back(from, last);
    for (size_t i = 0; i < spans.size(); ++i) {
      CapturedPeriod piece;
      piece.markup = period.markup;
      piece.id = i == 0 ? period.id : period.id + format("-%llu", static_cast<unsigned long long>(i + 1));
      piece.start = at;
      // The copied period starts where every track has media: a track whose first segment
      // begins a little earlier (audio and video segments seldom end together) reaches before
      // the period by that little, which players play from; a track that began later would
      // leave a gap at the start, which dash.js seeks over, aborting what it was loading.
      double start = -kInfinity;
      double end = spans[i].second;
      std::vector<std::pair<const Track*, std::vector<const Segment*>>> taken;
      for (const Track* track : tracks) {
        if (track->asWritten) {
          if (i == 0) taken.push_back({track, {}});
          continue;
        }
        std::vector<const Segment*> kept;
        double trackEnd = -kInfinity;
        // Each segment goes to the piece it starts in, or, starting in a gap but reaching past
        // it, to the piece after the gap.
        const double lower = i == 0 ? -kInfinity : spans[i - 1].second;
        for (const auto& [time, segment] : track->segments) {
          if (segment.state != SegmentState::kDone) continue;
          if ((segment.start + segment.end) / 2 < spans[i].first - kSameTime) continue;
          if (segment.start >= spans[i].second - kSameTime) continue;
          if (segment.start < lower - kSameTime) continue;
          kept.push_back(&segment);
          trackEnd = std::max(trackEnd, segment.end);
        }
        if (kept.empty()) continue;
        start = std::max(start, kept.front()->start);
        end = std::min(end, trackEnd);
        taken.push_back({track, std::move(kept)});
      }
      for (const auto& [track, kept] : taken) {
        CapturedTrack captured;
        captured.set = track->set;
        captured.rep = track->rep;
        captured.asWritten = track->asWritten;
        if (!track->asWritten) {
          captured.timescale = track->timescale;
          const double offset = start - track->periodStart;
          // Rounded down, so that no track's first segment lands a tick before the period.
          captured.presentationTimeOffset =
              track->presentationTimeOffset +
              static_cast<int64_t>(std::floor(offset * static_cast<double>(track->timescale)));
          captured.initURL = track->initURL;
          for (const Segment* segment : kept)
            captured.segments.push_back({segment->timed.time, segment->timed.duration, segment->url});
        }
        piece.tracks.push_back(std::move(captured));
      }
      if (piece.tracks.empty()) continue;
      if (!std::isfinite(start)) start = spans[i].first;  // one-file representations only
      piece.duration = std::max(0.0, end - start);
      at += piece.duration;
      copied.push_back(std::move(piece));
    }
  }

  // A period of representations of one file each: copied as written, as long as it lasts.
  static void appendWhole(const PeriodState& period, const std::vector<const Track*>& tracks,
                          std::vector<CapturedPeriod>& copied, double& at) {
    CapturedPeriod piece;
    piece.markup = period.markup;
    piece.id = period.id;
    piece.start = at;
    for (const Track* track : tracks) {
      if (!track->asWritten) continue;
      CapturedTrack captured;
      captured.set = track->set;
      captured.rep = track->rep;
      captured.asWritten = true;
      piece.tracks.push_back(captured);
    }
    if (piece.tracks.empty()) return;
    const PeriodTiming& timing = period.timing;
    piece.duration = timing.end && *timing.end > timing.start ? *timing.end - timing.start : -1;
    at = piece.duration >= 0 ? at + piece.duration : -kInfinity;
    copied.push_back(std::move(piece));
  }

  HttpClient& client_;
  const ClientSettings& clientSettings_;
  const Layout& layout_;
  const Console& console_;
  const LivePlan& plan_;
  std::string url_;   // where the manifest is read from: as asked, then as Location says
  std::string base_;  // where that read's redirects led: its references resolve against it
  LiveClock clock_;
  LiveTiming live_;
  std::unique_ptr<HttpClient> segmentClient_;
  std::vector<PeriodState> periods_;
  std::map<std::string, Track> tracks_;
  std::vector<Track*> order_;  // tracks in the order first seen
  std::map<const Track*, Addressing> addressings_;
  std::map<std::string, bool> initsFetched_;
  std::map<std::string, std::string> remote_;  // remote period documents by link; empty: unread
  std::vector<FileOutcome> failures_;
  std::string lastBody_;  // the manifest as last read
  double from_ = -kInfinity;
  double to_ = kInfinity;
  bool spanOpen_ = false;
  double newestEnd_ = -kInfinity;
  double edge_ = -kInfinity;  // the live edge on the presentation's timeline
  double shortest_ = kInfinity;
  double bytes_ = 0;
  size_t done_ = 0;
  size_t failed_ = 0;
  size_t missed_ = 0;
  std::vector<std::pair<Track*, Segment*>> waiting_;  // segments not yet fetched nor given up
  size_t reported_ = 0;
  int64_t held_ = 0;
  bool eventEnded_ = false;
  bool lostManifest_ = false;
  bool cutShort_ = false;  // a bound of the capture was reached
};

}  // namespace

Result<LiveOutcome> captureLive(HttpClient& client, const ClientSettings& clientSettings,
                                const Layout& layout, const Console& console,
                                const LivePlan& plan, std::string body, std::string date) {
  Capture capture(client, clientSettings, layout, console, plan);
  return capture.run(std::move(body), std::move(date));
}

}  // namespace plenvik
