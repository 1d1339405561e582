#include "live/fetcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace plenvik {
namespace {

// The bytes a fetch reports are the ones it wrote: a file in place already brought none, so the
// capture never takes it for one of its own.
TEST(LiveFetcher, AFileInPlaceAlreadyBringsNoBytes) {
  testing::HttpServer origin;
  origin.on("/live/a.m4s", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("fresh", "video/mp4");
  });
  origin.on("/live/b.m4s", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("fresh", "video/mp4");
  });
  testing::TempDir dir;
  const Layout layout(baseOriginOf(origin.url("/live/manifest.mpd")));
  testing::writeFile(dir.path() / "b.m4s", "kept from before");
  ClientSettings settings;
  settings.waitUnit = std::chrono::milliseconds(1);
  const std::vector<std::string> urls = {origin.url("/live/a.m4s"), origin.url("/live/b.m4s")};
  std::vector<uint64_t> bytes(urls.size(), 99);
  httpLiveFetcher(settings, 2.0, layout, dir.path().string(), 4, false)
      ->fetch(urls, [&](size_t i, const Status& result, uint64_t n) {
        EXPECT_FALSE(result) << result->text();
        bytes[i] = n;
      });
  EXPECT_EQ(bytes, (std::vector<uint64_t>{5, 0}));
  EXPECT_EQ(testing::readFile(dir.path() / "b.m4s"), "kept from before");
}

}  // namespace
}  // namespace plenvik
