// The live capture as a whole on a fake clock: an in-process origin serves the manifest as its
// clock has it, every wait of the capture moves that clock on at once, and the segments go to a
// fetcher that only notes them. Sources that die, stop answering, split into periods or run on
// a clock nothing reveals.
#include "live/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/format.h"
#include "transfer/client.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace plenvik {
namespace {

using plenvik::testing::HttpServer;
using plenvik::testing::TempDir;

constexpr double kSegment = 2.0;

struct Period {
  std::string id;
  double start;
  std::optional<double> end;
};

// A two-track origin whose availabilityStartTime is the epoch: segments of 2 s from each period's
// start (the last one cut at the period's end), listed in a timeline while complete and in the
// window, or addressed by the clock alone ($Number$ by duration).
struct Source {
  std::vector<Period> periods = {{"p0", 0, std::nullopt}};
  double window = 10;
  double updateEvery = 2;
  double skew = 0;                    // the origin's clock minus ours
  std::optional<double> deadAt;       // the encoder stops: nothing newer is ever made or listed
  std::optional<double> outageFrom;   // the manifest answers 503 from then ...
  double outageTo = 0;                // ... until then (our clock)
  double audioSegment = kSegment;
  bool cutAtEnd = true;  // false: a period's last segment runs past its end, listed whole
  bool byClock = false;  // $Number$ templates by duration instead of timelines
  double lag = 0;        // a segment is there this long after it is complete
  double ato = 0;        // availabilityTimeOffset of the templates by duration
  std::optional<double> staticAt;  // the event ends: the manifest is static from then
  std::string frozen;    // served as the manifest, whatever the time, when set

  double length(const std::string& kind) const { return kind == "audio" ? audioSegment : kSegment; }

  std::string manifest(double now) const {
    if (!frozen.empty()) return frozen;
    double since = now + skew;
    if (deadAt && !byClock) since = std::min(since, *deadAt);
    const bool isStatic = staticAt && now + skew >= *staticAt;
    if (isStatic) since = *staticAt;
    std::string mpd =
        isStatic ? format("<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                          "mediaPresentationDuration=\"PT%gS\">",
                          *staticAt)
                 : format("<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
                          "availabilityStartTime=\"1970-01-01T00:00:00Z\" minimumUpdatePeriod=\"PT%gS\" "
                          "timeShiftBufferDepth=\"PT%gS\">",
                          updateEvery, window);
    for (const Period& p : periods) {
      if (p.start > since) continue;
      mpd += format("<Period id=\"%s\" start=\"PT%gS\"%s>", p.id.c_str(), p.start,
                    p.end ? format(" duration=\"PT%gS\"", *p.end - p.start).c_str() : "");
      for (const std::string kind : {"video", "audio"}) {
        mpd += format("<AdaptationSet contentType=\"%s\"><Representation id=\"%s\" bandwidth=\"1\">",
                      kind.c_str(), kind.c_str());
        if (byClock) {
          mpd += format("<SegmentTemplate timescale=\"1000\" duration=\"%lld\" startNumber=\"1\" "
                        "availabilityTimeOffset=\"%g\" media=\"%s/$RepresentationID$/n$Number$.m4s\" "
                        "initialization=\"%s/$RepresentationID$/init.m4s\"/>",
                        std::llround(length(kind) * 1000), ato, p.id.c_str(), p.id.c_str());
        } else {
          mpd += format("<SegmentTemplate timescale=\"1000\" media=\"%s/$RepresentationID$/$Time$.m4s\" "
                        "initialization=\"%s/$RepresentationID$/init.m4s\"><SegmentTimeline>",
                        p.id.c_str(), p.id.c_str());
          for (double at = p.start; !p.end || at < *p.end - 1e-9; at += length(kind)) {
            const double end = p.end && cutAtEnd ? std::min(at + length(kind), *p.end) : at + length(kind);
            if (end > since + 1e-9) break;
            if (!isStatic && end <= since - window) continue;
            mpd += format("<S t=\"%lld\" d=\"%lld\"/>", std::llround((at - p.start) * 1000),
                          std::llround((end - at) * 1000));
          }
          mpd += "</SegmentTimeline></SegmentTemplate>";
        }
        mpd += "</Representation></AdaptationSet>";
      }
      mpd += "</Period>";
    }
    return mpd + "</MPD>";
  }

  // Whether the origin has the file of `url` at `now` (our clock): an initialization once its
  // period has begun; a segment `lag` after it is complete, and none the encoder did not live
  // to make.
  bool has(const std::string& url, double now) const {
    const std::regex file(R"(/(p\d+)/(video|audio)/(?:(init)|n(\d+)|(\d+))\.m4s$)");
    std::smatch m;
    if (!std::regex_search(url, m, file)) return false;
    const auto p = std::find_if(periods.begin(), periods.end(),
                                [&](const Period& q) { return q.id == m[1].str(); });
    if (p == periods.end()) return false;
    const double at = now + skew;
    if (m[3].matched) return at >= p->start;
    const double begins = m[4].matched ? (std::stod(m[4].str()) - 1) * length(m[2].str())
                                       : std::stod(m[5].str()) / 1000;
    double end = p->start + begins + length(m[2].str());
    if (p->end && cutAtEnd) end = std::min(end, *p->end);
    if (deadAt && end > *deadAt + 1e-9) return false;
    return at >= end + lag - 1e-9;
  }
};

// Asks the origin for every URL as it stands on the fake clock, notes it, and puts a file of a
// byte at its place in the copy for what the origin has.
class NotingFetcher : public LiveFetcher {
 public:
  NotingFetcher(std::vector<std::string>& urls, const Source& source,
                const std::atomic<double>& now, const Layout& layout, std::string dir)
      : urls_(urls), source_(source), now_(now), layout_(layout), dir_(std::move(dir)) {}
  void fetch(const std::vector<std::string>& urls, const Done& done) override {
    for (size_t i = 0; i < urls.size(); ++i) {
      urls_.push_back(urls[i]);
      if (!source_.has(urls[i], now_.load())) {
        done(i, Fetched{Error("HTTP 404 for " + urls[i]), true, 0});
        continue;
      }
      const std::filesystem::path file = localAbs(layout_, dir_, urls[i]);
      std::filesystem::create_directories(file.parent_path());
      testing::writeFile(file, "x");
      done(i, Fetched{std::nullopt, false, 1});
    }
  }

 private:
  std::vector<std::string>& urls_;
  const Source& source_;
  const std::atomic<double>& now_;
  const Layout& layout_;
  std::string dir_;
};

struct Captured {
  Result<LiveOutcome> outcome;
  std::string out = {};
  std::string err = {};
  size_t reads = 0;      // of the manifest, the first included
  double took = 0;       // seconds on the fake clock
  std::vector<std::string> fetched = {};
  std::vector<std::string> onDisk = {};  // the files the capture left in the copy
  std::vector<std::string> dirs = {};    // and its folders

  size_t count(const std::string& text, const std::string& pattern) const {
    const std::regex re(pattern);
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                                             std::sregex_iterator()));
  }
};

Captured capture(const Source& source, LiveSettings settings, double start,
                 const TrackSelection* selection = nullptr) {
  std::atomic<double> now{start};
  HttpServer origin;
  origin.on("/live.mpd", [&](const httplib::Request&, httplib::Response& res) {
    const double t = now.load();
    if (source.outageFrom && t >= *source.outageFrom && t < source.outageTo) {
      res.status = 503;
      return;
    }
    res.set_content(source.manifest(t), "application/dash+xml");
  });
  TempDir dir;
  const int outFd = testing::createFileDescriptor(dir.path() / "out.txt");
  const int errFd = testing::createFileDescriptor(dir.path() / "err.txt");
  Captured result{Error("not run")};
  {
    const Console console(outFd, errFd);
    // The manifest's reads wait between their attempts as they do for real, on the fake clock.
    ClientSettings clientSettings;
    clientSettings.sleep = [&](std::chrono::milliseconds span) {
      now.store(now.load() + static_cast<double>(span.count()) / 1000);
    };
    HttpClient client(clientSettings);
    const std::string url = origin.url("/live.mpd");
    const Layout layout(baseOriginOf(url));
    LiveHooks hooks;
    hooks.wallNow = [&] { return now.load(); };
    hooks.sleep = [&](std::chrono::milliseconds span) {
      now.store(now.load() + static_cast<double>(span.count()) / 1000);
    };
    settings.asked = true;
    const std::string copyDir = (dir.path() / "copy").string();
    hooks.fetcher = [&] {
      return std::make_unique<NotingFetcher>(result.fetched, source, now, layout, copyDir);
    };
    const LivePlan plan{url, "", copyDir, settings, 16, false, 1'000'000, hooks, selection};
    result.outcome = captureLive(client, clientSettings, layout, console, plan,
                                 source.manifest(start), "");
    if (std::filesystem::exists(copyDir)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(copyDir)) {
        const std::string name = entry.path().lexically_relative(copyDir).generic_string();
        if (entry.is_regular_file()) result.onDisk.push_back(name);
        if (entry.is_directory()) result.dirs.push_back(name);
      }
    }
  }
  testing::closeFileDescriptor(outFd);
  testing::closeFileDescriptor(errFd);
  result.out = testing::readFile(dir.path() / "out.txt");
  result.err = testing::readFile(dir.path() / "err.txt");
  result.reads = origin.requestCount("/live.mpd") + 1;
  result.took = now.load() - start;
  return result;
}

LiveSettings recording(double seconds) {
  LiveSettings settings;
  settings.span = LiveSettings::Span::kDuration;
  settings.duration = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  return settings;
}

// The last progress line's "behind edge".
double lastBehind(const std::string& out) {
  const std::regex line(R"(behind edge ([0-9.]+) s)");
  double behind = -1;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    behind = std::stod((*it)[1].str());
  return behind;
}

// An encoder dies at 40 s with its manifest still served: a timeline then lists nothing newer,
// and a template by duration goes on naming segments the origin never makes, which are asked
// for (never in a storm) and are no failures. Either way the stall is told once, the capture
// ends 20 s past when the next segment was due, with a copy of what there was, and "behind
// edge" grows meanwhile.
TEST(LiveCapture, ADeadEncoderIsToldThenEndsTheCaptureWithACopy) {
  struct Row {
    const char* name;
    bool byClock;
    LiveSettings::Span span;
  };
  const Row rows[] = {
      {"timeline, until the end", false, LiveSettings::Span::kUntilEnd},
      {"$Number$ by duration, until the end", true, LiveSettings::Span::kUntilEnd},
      {"$Number$ by duration, for 60 s", true, LiveSettings::Span::kDuration},
  };
  for (const Row& row : rows) {
    Source source;
    source.deadAt = 40;
    source.byClock = row.byClock;
    LiveSettings settings = recording(60);
    settings.span = row.span;
    settings.stallLimit = std::chrono::seconds(20);
    const Captured c = capture(source, settings, 37);
    ASSERT_TRUE(c.outcome) << row.name << ": " << c.outcome.error().text();
    EXPECT_EQ(c.outcome->reason.rfind("the stream stopped: no new segment for", 0), 0u)
        << row.name << ": " << c.outcome->reason;
    EXPECT_FALSE(c.outcome->complete) << row.name;
    EXPECT_EQ(c.outcome->periods, 1u) << row.name;
    EXPECT_EQ(c.outcome->gaps, 0u) << row.name;
    EXPECT_TRUE(c.outcome->failures.empty()) << row.name << ": " << c.outcome->failures.front().detail;
    EXPECT_GE(c.outcome->mediaSeconds, 3.9) << row.name;
    EXPECT_EQ(c.count(c.err, "no new segment for \\d+ s past when the next was due"), 1u)
        << row.name << ": " << c.err;
    EXPECT_GE(c.count(c.out, "stalled: no new segment for"), 1u) << row.name << ": " << c.out;
    EXPECT_GE(lastBehind(c.out), 15) << row.name << ": " << c.out;
    // Due at 42 s, given up 20 s later (the window is shorter).
    EXPECT_NEAR(c.took, 62 - 37, 2.5) << row.name;
    // Segments never made are asked for about once a segment, each track.
    const auto unmade = std::count_if(c.fetched.begin(), c.fetched.end(), [&](const std::string& url) {
      return url.find("init") == std::string::npos && !source.has(url, 1e9);
    });
    EXPECT_LE(static_cast<double>(unmade), 3.0 * (c.took / kSegment) * 2) << row.name;
  }
}

TEST(LiveCapture, RecordsOnlyTheTracksChosen) {
  TrackSelection noAudio;
  noAudio.of(TrackKind::Audio) = *parseTrackFilter("none");
  const Captured c = capture(Source{}, recording(10), 33, &noAudio);
  ASSERT_TRUE(c.outcome) << c.outcome.error().text();
  EXPECT_GE(c.fetched.size(), 5u);
  EXPECT_TRUE(std::none_of(c.fetched.begin(), c.fetched.end(), [](const std::string& url) {
    return url.find("/audio/") != std::string::npos;
  })) << c.fetched.front();

  // A choice that leaves the video with nothing records nothing.
  TrackSelection tall;
  tall.of(TrackKind::Video) = *parseTrackFilter("height>=2000");
  const Captured refused = capture(Source{}, recording(10), 33, &tall);
  ASSERT_FALSE(refused.outcome);
  EXPECT_EQ(refused.outcome.error().text().rfind("no video of height>=2000 in period p0", 0), 0u)
      << refused.outcome.error().text();
  EXPECT_TRUE(refused.fetched.empty());
}

TEST(LiveCapture, TwoPeriodsAreReadAsTheManifestAsks) {
  Source source;
  // The first period ends 0.07 s into a segment: a segment of 0.07 s.
  source.periods = {{"p0", 0, 30.07}, {"p1", 30.07, std::nullopt}};
  LiveSettings settings = recording(14);
  settings.fromWindow = true;
  const Captured c = capture(source, settings, 33);
  ASSERT_TRUE(c.outcome) << c.outcome.error().text();
  EXPECT_EQ(c.outcome->reason, "the span asked for is recorded");
  EXPECT_LE(static_cast<double>(c.reads), c.took / source.updateEvery + 3) << "in " << c.took << " s";
  EXPECT_LE(static_cast<double>(c.count(c.out, "\\[live\\] \\d\\d:\\d\\d")), c.took + 2) << c.out;
  EXPECT_EQ(c.outcome->periods, 2u);
  EXPECT_TRUE(c.outcome->complete);
}

// Audio segments of 1.99 s beside video ones of 2 s, the old period's last audio segment running
// 1.84 s into the new one; the capture starts when the new period has audio and no video yet.
// Whatever it fetched, every period of the copy holds both tracks.
TEST(LiveCapture, AStartJustAfterAPeriodBoundaryCopiesNoTailOfTheOldPeriod) {
  Source source;
  source.periods = {{"p0", 0, 30}, {"p1", 30, std::nullopt}};
  source.audioSegment = 1.99;
  source.cutAtEnd = false;
  const Captured c = capture(source, recording(6), 31.995);
  ASSERT_TRUE(c.outcome) << c.outcome.error().text();
  EXPECT_EQ(c.outcome->reason, "the span asked for is recorded");
  const std::string& copy = c.outcome->staticManifest;
  const std::regex period("<Period[ >][\\s\\S]*?</Period>");
  size_t periods = 0;
  for (auto it = std::sregex_iterator(copy.begin(), copy.end(), period); it != std::sregex_iterator(); ++it) {
    ++periods;
    const std::string text = it->str();
    EXPECT_NE(text.find("video/"), std::string::npos) << text;
    EXPECT_NE(text.find("audio/"), std::string::npos) << text;
    EXPECT_EQ(text.find("p0/"), std::string::npos) << "a tail of the old period: " << text;
  }
  EXPECT_EQ(periods, c.outcome->periods);
  // The old period's audio alone was taken up, and left out: its files go too, since no
  // player reads them.
  EXPECT_EQ(c.count(c.out, "left out 1 stretch that lacked a kind of track"), 1u) << c.out;
  EXPECT_TRUE(std::any_of(c.fetched.begin(), c.fetched.end(),
                          [](const std::string& url) { return url.find("/p0/") != std::string::npos; }));
  EXPECT_FALSE(c.onDisk.empty());
  for (const std::string& file : c.onDisk) EXPECT_EQ(file.find("p0/"), std::string::npos) << file;
  EXPECT_GE(c.outcome->mediaSeconds, 5.9);
}

// A new period every 30 s. A 60 s window holds three of them, of which the span from the
// window's start takes two; a 45 s outage leaves the capture, once the manifest comes back,
// with the whole span lying in periods that have ended.
TEST(LiveCapture, ASpanOverPeriodsThatHaveEndedIsRecorded) {
  struct Row {
    const char* name;
    double window;
    bool fromWindow;
    double start;
    std::optional<double> outageFrom;
  };
  const Row rows[] = {
      {"a 60 s window over three periods, from its start", 60, true, 95, std::nullopt},
      {"a 50 s window over two periods, from its start", 50, true, 75, std::nullopt},
      {"from the edge, through a 45 s outage", 50, false, 25, 27},
  };
  for (const Row& row : rows) {
    Source source;
    source.periods = {{"p0", 0, 30}, {"p1", 30, 60}, {"p2", 60, 90}, {"p3", 90, 120}, {"p4", 120, std::nullopt}};
    source.window = row.window;
    source.outageFrom = row.outageFrom;
    source.outageTo = row.outageFrom.value_or(0) + 45;
    LiveSettings settings = recording(30);
    settings.fromWindow = row.fromWindow;
    const Captured c = capture(source, settings, row.start);
    ASSERT_TRUE(c.outcome) << row.name << ": " << c.outcome.error().text();
    EXPECT_EQ(c.outcome->reason, "the span asked for is recorded") << row.name << "\n" << c.out;
    EXPECT_TRUE(c.outcome->complete) << row.name;
    EXPECT_EQ(c.outcome->periods, 2u) << row.name;
    EXPECT_NEAR(c.outcome->mediaSeconds, 30, kSegment) << row.name;
    // The last progress line has the span, and is not behind by it.
    EXPECT_NE(c.out.find("[live] 00:3"), std::string::npos) << row.name << "\n" << c.out;
    EXPECT_LT(c.took, row.outageFrom ? 60 : 5) << row.name;
  }
}

// Segments the origin has some time after the manifest says: an origin 3 s behind its own
// manifest, and segments announced almost a whole segment early (availabilityTimeOffset) by an
// origin that serves only whole files. Each is asked for again until it comes, never in a storm,
// and the progress line says how many wait.
TEST(LiveCapture, SegmentsLateOnTheManifestAreAskedForAgainUntilTheyCome) {
  struct Row {
    const char* name;
    bool byClock;
    double lag;
    double ato;
  };
  const Row rows[] = {
      {"a timeline 3 s ahead of its origin", false, 3, 0},
      {"$Number$ 3 s ahead of its origin", true, 3, 0},
      {"$Number$ announced 1.9 s early", true, 0, 1.9},
      {"$Number$ announced 1.9 s early, 0.5 s ahead of its origin", true, 0.5, 1.9},
  };
  for (const Row& row : rows) {
    Source source;
    source.window = 20;
    source.byClock = row.byClock;
    source.lag = row.lag;
    source.ato = row.ato;
    const Captured c = capture(source, recording(20), 37);
    ASSERT_TRUE(c.outcome) << row.name << ": " << c.outcome.error().text();
    EXPECT_EQ(c.outcome->reason, "the span asked for is recorded") << row.name;
    EXPECT_TRUE(c.outcome->complete) << row.name << "\n" << c.out;
    EXPECT_EQ(c.outcome->gaps, 0u) << row.name;
    EXPECT_TRUE(c.outcome->failures.empty()) << row.name;
    EXPECT_NEAR(c.outcome->mediaSeconds, 20, kSegment) << row.name;
    EXPECT_GE(c.count(c.out, "segments \\d+ \\(\\+\\d+\\)  waiting [12]  gaps"), 1u) << row.name << "\n" << c.out;
    std::map<std::string, int> asks;
    for (const std::string& url : c.fetched) ++asks[url];
    for (const auto& [url, n] : asks) EXPECT_LE(n, 6) << row.name << ": " << url;
    EXPECT_LT(c.took, 20 + row.lag + 3 * kSegment) << row.name;
  }
}

// An origin whose segments come only after they have left the window: nothing is captured, and
// nothing it fetched (the initializations) stays in the output directory.
TEST(LiveCapture, NothingCapturedLeavesNoFileBehind) {
  Source source;
  source.window = 10;
  source.lag = 12;
  const Captured c = capture(source, recording(6), 37);
  ASSERT_FALSE(c.outcome);
  EXPECT_NE(c.outcome.error().text().find("nothing of the live presentation was captured"),
            std::string::npos)
      << c.outcome.error().text();
  EXPECT_TRUE(std::any_of(c.fetched.begin(), c.fetched.end(),
                          [](const std::string& url) { return url.find("init") != std::string::npos; }));
  EXPECT_TRUE(c.onDisk.empty()) << c.onDisk.front();
  EXPECT_TRUE(c.dirs.empty()) << c.dirs.front();
}

// A frozen manifest that lists only segments ending before their period starts: nothing ever
// comes, which is a stall like any other.
TEST(LiveCapture, AFrozenManifestListingNothingPlayableEndsOnTheStall) {
  Source source;
  source.frozen =
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
      "availabilityStartTime=\"1970-01-01T00:00:00Z\" minimumUpdatePeriod=\"PT5S\" "
      "timeShiftBufferDepth=\"PT30S\"><Period start=\"PT100S\"><AdaptationSet contentType=\"audio\">"
      "<Representation id=\"a\" bandwidth=\"1\"><SegmentList timescale=\"1000\" "
      "presentationTimeOffset=\"50000\"><SegmentTimeline><S d=\"4804\"/><S d=\"5338\"/>"
      "<S d=\"4938\"/></SegmentTimeline><SegmentURL media=\"s1.m4s\"/><SegmentURL media=\"s2.m4s\"/>"
      "<SegmentURL media=\"s3.m4s\"/></SegmentList></Representation></AdaptationSet></Period></MPD>";
  LiveSettings settings;
  settings.span = LiveSettings::Span::kUntilEnd;
  settings.stallLimit = std::chrono::seconds(20);
  const Captured c = capture(source, settings, 110);
  ASSERT_FALSE(c.outcome);
  EXPECT_NE(c.outcome.error().text().find("nothing of the live presentation was captured (the "
                                          "stream stopped: no new segment for"),
            std::string::npos)
      << c.outcome.error().text();
  EXPECT_EQ(c.count(c.err, "no new segment for \\d+ s past when the next was due"), 1u) << c.err;
  // Due 5 s (its update period) after the capture began, dead 30 s (its window) later.
  EXPECT_NEAR(c.took, 35, 2) << c.out << c.err;
}

// Once the manifest turns static, the last progress line has what was captured, at the edge.
TEST(LiveCapture, TheLastLineAfterTheEventEndedHasTheCapture) {
  Source source;
  source.staticAt = 50;
  LiveSettings settings;
  settings.span = LiveSettings::Span::kUntilEnd;
  const Captured c = capture(source, settings, 37);
  ASSERT_TRUE(c.outcome) << c.outcome.error().text();
  EXPECT_EQ(c.outcome->reason, "the event ended");
  const std::regex line(R"(\[live\] (\d\d):(\d\d)  behind edge ([0-9.]+) s)");
  std::smatch last;
  for (auto it = std::sregex_iterator(c.out.begin(), c.out.end(), line); it != std::sregex_iterator(); ++it)
    last = *it;
  ASSERT_FALSE(last.empty()) << c.out;
  EXPECT_NEAR(std::stoi(last[1].str()) * 60 + std::stoi(last[2].str()), c.outcome->mediaSeconds, 1) << c.out;
  EXPECT_LT(std::stod(last[3].str()), 0.1) << c.out;
}

TEST(LiveCapture, AManifestOutageLongerThanItsBoundIsOutlastedWhileTheWindowHolds) {
  Source source;
  source.window = 60;
  source.outageFrom = 40;
  source.outageTo = 85;  // 45 s
  LiveSettings settings = recording(30);
  settings.outageLimit = std::chrono::seconds(20);
  const Captured c = capture(source, settings, 36);
  ASSERT_TRUE(c.outcome) << c.outcome.error().text();
  EXPECT_EQ(c.outcome->reason, "the span asked for is recorded") << c.out << c.err;
  EXPECT_TRUE(c.outcome->complete);
  EXPECT_EQ(c.outcome->gaps, 0u);
  EXPECT_EQ(c.count(c.err, "goes on with the segments it knows"), 1u) << c.err;
  // Counted from the first read that failed, its retries and all, to the one that came back.
  EXPECT_EQ(c.count(c.out, "the manifest can be read again, after (4[3-9]|5\\d) s"), 1u) << c.out;
}

TEST(LiveCapture, AnOutagePastItsBoundAndTheWindowEndsTheCaptureWithACopy) {
  Source source;
  source.outageFrom = 40;
  source.outageTo = 1e9;
  LiveSettings settings = recording(60);
  settings.outageLimit = std::chrono::seconds(5);
  const Captured c = capture(source, settings, 36);
  ASSERT_TRUE(c.outcome) << c.outcome.error().text();
  EXPECT_EQ(c.outcome->reason, "the manifest could not be read again");
  EXPECT_FALSE(c.outcome->complete);
  // The newest segment known (38 to 40 s) leaves the 10 s window at 50 s.
  EXPECT_NEAR(c.took, 50 - 36, 10.5);
}

TEST(LiveCapture, AClockAnHourOffThatNothingRevealsFollowsTheLists) {
  Source source;
  source.skew = 3600;
  const Captured c = capture(source, recording(6), 100);
  ASSERT_TRUE(c.outcome) << c.outcome.error().text();
  EXPECT_EQ(c.outcome->reason, "the span asked for is recorded");
  EXPECT_EQ(c.count(c.out, "following the manifest's lists: offset \\+3\\d\\d\\d\\.\\d+ s"), 1u) << c.out;
  EXPECT_GE(c.outcome->mediaSeconds, 6 - 1e-6);
  EXPECT_LT(c.took, 15);
}

TEST(LiveCapture, NothingCapturedIsAnErrorThatSaysWhy) {
  Source source;
  source.periods = {{"p0", 50, std::nullopt}};  // not begun: nothing listed
  const Captured c = capture(source, LiveSettings{}, 40);
  ASSERT_FALSE(c.outcome);
  const std::string why = c.outcome.error().text();
  EXPECT_NE(why.find("nothing of the live presentation was captured (the window available now "
                     "is copied)"),
            std::string::npos)
      << why;
  EXPECT_NE(why.find("the live edge is 40.0 s"), std::string::npos) << why;
  EXPECT_TRUE(c.fetched.empty());
}

}  // namespace
}  // namespace plenvik
