#include "live/fetcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/http_server.h"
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

}  // namespace
}  // namespace plenvik
