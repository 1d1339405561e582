#include "live/fetcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/utf8_path.h"
#include "tests/support/http_server.h"
#include "tests/support/memory_fetcher.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/temp_dir.h"

namespace plenvik {
namespace {

// The bytes a fetch reports are the ones it wrote: a file in place already brought none, so the
// capture never takes it for one of its own. A file the origin does not have is asked for once
// and said to be not there; a refusal of another kind keeps its retries and is a failure.
TEST(LiveFetcher, TellsWhatEachFileBroughtAndWhichAreNotThere) {
  testing::HttpServer origin;
  origin.on("/live/a.m4s", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("fresh", "video/mp4");
  });
  origin.on("/live/b.m4s", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("fresh", "video/mp4");
  });
  origin.on("/live/later.m4s", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  origin.on("/live/busy.m4s", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  testing::TempDir dir;
  const Layout layout(baseOriginOf(origin.url("/live/manifest.mpd")));
  testing::writeFile(dir.path() / "b.m4s", "kept from before");
  ClientSettings settings;
  settings.waitUnit = std::chrono::milliseconds(1);
  const std::vector<std::string> urls = {origin.url("/live/a.m4s"), origin.url("/live/b.m4s"),
                                         origin.url("/live/later.m4s"), origin.url("/live/busy.m4s")};
  std::vector<Fetched> got(urls.size(), Fetched{Error("not told"), false, 99});
  httpLiveFetcher(settings, 2.0, layout, dir.path().string(), 4, false)
      ->fetch(urls, [&](size_t i, const Fetched& fetched) { got[i] = fetched; });
  struct Want {
    bool failed;
    bool notThere;
    uint64_t bytes;
    size_t requests;
  };
  const Want want[] = {{false, false, 5, 1}, {false, false, 0, 0}, {true, true, 0, 1}, {true, false, 0, 5}};
  for (size_t i = 0; i < urls.size(); ++i) {
    EXPECT_EQ(got[i].error.has_value(), want[i].failed) << urls[i];
    EXPECT_EQ(got[i].notThere, want[i].notThere) << urls[i];
    EXPECT_EQ(got[i].bytes, want[i].bytes) << urls[i];
    EXPECT_EQ(origin.requestCount(urls[i].substr(urls[i].find("/live/"))), want[i].requests) << urls[i];
  }
  EXPECT_EQ(testing::readFile(dir.path() / "b.m4s"), "kept from before");
}

// On the in-memory network and file system: what each segment's end reports, and that a failed
// one leaves nothing in the copy.
TEST(LiveFetcher, ReportsEachSegmentAsItsFetchEnded) {
  const std::string base = "http://origin.test/live/";
  const Layout layout(baseOriginOf(base + "manifest.mpd"));
  const auto placeOf = [&](const std::string& name) {
    return pathFromUtf8(localAbs(layout, "/copy", base + name));
  };
  struct Case {
    const char* what;
    std::function<void(testing::MemoryFileSystem&, testing::MemoryFetcher&)> arrange;
    const char* error;  // a part of b.m4s's error; nullptr: it succeeds
    uint64_t bytes;     // what b.m4s brought
    bool notThere = false;
    size_t requests = 1;  // for b.m4s
  } cases[] = {
      {"a whole body brings its bytes", [](auto&, auto&) {}, nullptr, 5},
      {"a file in place brings none",
       [&](testing::MemoryFileSystem& disk, auto&) { disk.put(placeOf("b.m4s"), "kept from before"); }, nullptr, 0,
       false, 0},
      {"a file not there yet is asked for once",
       [&](auto&, testing::MemoryFetcher& web) { web.serve(base + "b.m4s", {testing::Reply{404, "no"}}); },
       "HTTP 404", 0, true, 1},
      {"a connection lost every time fails it",
       [&](auto&, testing::MemoryFetcher& web) { web.serve(base + "b.m4s", {testing::lostAfter(2, "fresh")}); },
       "the connection was lost after 2 of 5 bytes", 0, false, 5},
      {"a full disk fails it", [](testing::MemoryFileSystem& disk, auto&) { disk.fillUpAt(7); },
       "no space left on device", 0, false, 1},
  };
  for (const Case& c : cases) {
    testing::MemoryFileSystem disk;
    ClientSettings settings;
    settings.files = &disk;
    auto web = std::make_unique<testing::MemoryFetcher>(settings);
    web->serve(base + "a.m4s", "fresh");
    web->serve(base + "b.m4s", "fresh");
    c.arrange(disk, *web);
    testing::MemoryFetcher& asked = *web;  // the live fetcher owns it from here on
    std::vector<Fetched> got(2, Fetched{Error("not told"), false, 99});
    const std::unique_ptr<LiveFetcher> live = batchLiveFetcher(std::move(web), disk, layout, "/copy", 1, false);
    live->fetch({base + "a.m4s", base + "b.m4s"}, [&](size_t i, const Fetched& fetched) { got[i] = fetched; });
    std::vector<Status> results = {got[0].error, got[1].error};
    std::vector<uint64_t> bytes = {got[0].bytes, got[1].bytes};
    EXPECT_EQ(got[1].notThere, c.notThere) << c.what;
    EXPECT_EQ(asked.requestsFor(base + "b.m4s"), c.requests) << c.what;
    EXPECT_FALSE(results[0]) << c.what;
    EXPECT_EQ(bytes[0], 5u) << c.what;
    if (c.error) {
      ASSERT_TRUE(results[1]) << c.what;
      EXPECT_NE(results[1]->text().find(c.error), std::string::npos) << c.what << ": " << results[1]->text();
      EXPECT_FALSE(disk.read(placeOf("b.m4s"))) << c.what;
      EXPECT_FALSE(disk.read(placeOf("b.m4s.part"))) << c.what;
    } else {
      EXPECT_FALSE(results[1]) << c.what << ": " << results[1]->text();
    }
    EXPECT_EQ(bytes[1], c.bytes) << c.what;
  }
}

}  // namespace
}  // namespace plenvik
