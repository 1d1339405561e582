// The live capture as a whole on a fake clock: an in-process origin serves the manifest as its
// clock has it, every wait of the capture moves that clock on at once, and the segments go to a
// fetcher that only notes them. Sources that die, stop answering, split into periods or run on
// a clock nothing reveals.
#include "live/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cmath>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/format.h"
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
// window.
struct Source {
  std::vector<Period> periods = {{"p0", 0, std::nullopt}};
  double window = 10;
  double updateEvery = 2;
  double skew = 0;                    // the origin's clock minus ours
  std::optional<double> deadAt;       // the encoder stops: nothing newer is ever listed
  std::optional<double> outageFrom;   // the manifest answers 503 from then ...
  double outageTo = 0;                // ... until then (our clock)
  double audioSegment = kSegment;
  bool cutAtEnd = true;  // false: a period's last segment runs past its end, listed whole

  std::string manifest(double now) const {
    double since = now + skew;
    if (deadAt) since = std::min(since, *deadAt);
    std::string mpd = format(
        "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
        "availabilityStartTime=\"1970-01-01T00:00:00Z\" minimumUpdatePeriod=\"PT%gS\" "
        "timeShiftBufferDepth=\"PT%gS\">",
        updateEvery, window);
    for (const Period& p : periods) {
      if (p.start > since) continue;
      mpd += format("<Period id=\"%s\" start=\"PT%gS\"%s>", p.id.c_str(), p.start,
                    p.end ? format(" duration=\"PT%gS\"", *p.end - p.start).c_str() : "");
      for (const char* kind : {"video", "audio"}) {
        mpd += format("<AdaptationSet contentType=\"%s\"><Representation id=\"%s\" bandwidth=\"1\">"
                      "<SegmentTemplate timescale=\"1000\" media=\"%s/$RepresentationID$/$Time$.m4s\" "
                      "initialization=\"%s/$RepresentationID$/init.m4s\"><SegmentTimeline>",
                      kind, kind, p.id.c_str(), p.id.c_str());
        const double length = std::string(kind) == "audio" ? audioSegment : kSegment;
        for (double at = p.start; !p.end || at < *p.end - 1e-9; at += length) {
          const double end = p.end && cutAtEnd ? std::min(at + length, *p.end) : at + length;
          if (end > since + 1e-9) break;
          if (end <= since - window) continue;
          mpd += format("<S t=\"%lld\" d=\"%lld\"/>", std::llround((at - p.start) * 1000),
                        std::llround((end - at) * 1000));
        }
        mpd += "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>";
      }
      mpd += "</Period>";
    }
    return mpd + "</MPD>";
  }
};

// Notes every URL and puts a file of a byte at its place in the copy.
class NotingFetcher : public LiveFetcher {
 public:
  NotingFetcher(std::vector<std::string>& urls, const Layout& layout, std::string dir)
      : urls_(urls), layout_(layout), dir_(std::move(dir)) {}
  void fetch(const std::vector<std::string>& urls, const Done& done) override {
    for (size_t i = 0; i < urls.size(); ++i) {
      urls_.push_back(urls[i]);
      const std::filesystem::path file = localAbs(layout_, dir_, urls[i]);
      std::filesystem::create_directories(file.parent_path());
      testing::writeFile(file, "x");
      done(i, std::nullopt, 1);
    }
  }

 private:
  std::vector<std::string>& urls_;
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
    ClientSettings clientSettings;
    clientSettings.waitUnit = std::chrono::milliseconds(1);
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
    hooks.fetcher = [&] { return std::make_unique<NotingFetcher>(result.fetched, layout, copyDir); };
    const LivePlan plan{url, "", copyDir, settings, 16, false, 1'000'000, hooks, selection};
    result.outcome = captureLive(client, clientSettings, layout, console, plan,
                                 source.manifest(start), "");
    if (std::filesystem::exists(copyDir)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(copyDir)) {
        if (entry.is_regular_file())
          result.onDisk.push_back(entry.path().lexically_relative(copyDir).generic_string());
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

TEST(LiveCapture, ADeadEncoderIsToldThenEndsTheCaptureWithACopy) {
  Source source;
  source.deadAt = 40;
  LiveSettings settings;
  settings.span = LiveSettings::Span::kUntilEnd;
  settings.stallLimit = std::chrono::seconds(20);
  const Captured c = capture(source, settings, 37);
  ASSERT_TRUE(c.outcome) << c.outcome.error().text();
  EXPECT_EQ(c.outcome->reason.rfind("the stream stopped: no new segment for", 0), 0u) << c.outcome->reason;
  EXPECT_FALSE(c.outcome->complete);
  EXPECT_EQ(c.outcome->periods, 1u);
  EXPECT_EQ(c.count(c.err, "no new segment for \\d+ s past when the next was due"), 1u) << c.err;
  EXPECT_GE(c.count(c.out, "stalled: no new segment for"), 1u) << c.out;
  // Due at 42 s, given up 20 s later (the window is shorter).
  EXPECT_NEAR(c.took, 62 - 37, 2.5);
}

TEST(LiveCapture, RecordsOnlyTheTracksChosen) {
  TrackSelection noAudio;
  noAudio.of(TrackKind::Audio) = *parseTrackSpec("none");
  const Captured c = capture(Source{}, recording(10), 33, &noAudio);
  ASSERT_TRUE(c.outcome) << c.outcome.error().text();
  EXPECT_GE(c.fetched.size(), 5u);
  EXPECT_TRUE(std::none_of(c.fetched.begin(), c.fetched.end(), [](const std::string& url) {
    return url.find("/audio/") != std::string::npos;
  })) << c.fetched.front();

  // A choice that leaves the video with nothing records nothing.
  TrackSelection tall;
  tall.of(TrackKind::Video) = *parseTrackSpec("height>=2000");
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
  EXPECT_EQ(c.count(c.out, "the manifest can be read again, after 4\\d s"), 1u) << c.out;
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
