// The real binary over a real loopback server: a whole run as a user sees it, on a terminal
// (coloured banner) and redirected (plain text, no escape sequence anywhere).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/banner.h"
#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace plenvik {
namespace {

using testing::HttpServer;
using testing::readFile;
using testing::runProgram;
using testing::TempDir;

const char* const kManifest =
    "<MPD mediaPresentationDuration=\"PT4S\"><Period><AdaptationSet>"
    "<Representation id=\"v\"><SegmentTemplate initialization=\"$RepresentationID$/init.mp4\" "
    "media=\"$RepresentationID$/$Number%04d$.m4s\" duration=\"2\"/></Representation>"
    "</AdaptationSet></Period></MPD>";

class RunBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.put("/vod/manifest.mpd", kManifest);
    host_.put("/vod/v/init.mp4", "init");
    host_.put("/vod/v/0001.m4s", "one");
    host_.put("/vod/v/0002.m4s", "two");
  }
  std::string url() const { return host_.origin() + "/vod/manifest.mpd"; }

  HttpServer host_;
  TempDir tmp_;
};

TEST_F(RunBinary, RedirectedOutputIsPlainAndTheCopyIsComplete) {
  const std::string out = testing::toolPath((tmp_ / "copy").string());
  const auto run = runProgram(testing::toolCommand(PLENVIK_BINARY),
                              {"--url=" + url(), "-out", out, "-workers", "0x2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_TRUE(run.out.starts_with(testing::plainBanner())) << run.out;
  EXPECT_NE(run.out.find("workers        : 2\n"), std::string::npos);
  EXPECT_NE(run.out.find("  manifests: 1   representations: 1   segments/files: 3\n"),
            std::string::npos);
  EXPECT_NE(
      run.out.find("  files: 4\n  size : 0.0 MB\n  entry: " +
                   testing::shownEntry(out, "manifest.mpd") + "  (rewritten, locally playable)\n"),
      std::string::npos)
      << run.out;
  EXPECT_EQ(readFile(tmp_ / "copy/v/0002.m4s"), "two");
}

TEST_F(RunBinary, NonAsciiDirectoryAndManifestNamesKeepTheirCharacters) {
  // "é日": two characters in UTF-8 on the command line, in the URL and on the disk.
  const std::string name = "\xC3\xA9\xE6\x97\xA5";
  host_.put("/vod/" + name + ".mpd", kManifest);
  const std::string dir = (tmp_ / "copy ").string() + name;
  const std::string out = testing::toolPath(dir);
  const auto run = runProgram(testing::toolCommand(PLENVIK_BINARY),
                              {"-url", host_.origin() + "/vod/%C3%A9%E6%97%A5.mpd", "-out", out});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");  // the copy check finds every file
  EXPECT_NE(run.out.find("output dir     : " + out + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  entry: " + testing::shownEntry(out, name + ".mpd") + "  ("),
            std::string::npos)
      << run.out;
  EXPECT_EQ(readFile(dir + "/" + name + ".mpd").find("<MPD"), 0u);
  EXPECT_EQ(readFile(dir + "/v/0002.m4s"), "two");
}

TEST_F(RunBinary, NamesWindowsKeepsForDevicesFailAloneAndTheRunGoesOn) {
  host_.put("/dev/top.mpd",
            "<MPD mediaPresentationDuration=\"PT6S\"><Period><AdaptationSet><Representation "
            "id=\"v\"><SegmentList duration=\"2\"><SegmentURL media=\"nul.m4s\"/>"
            "<SegmentURL media=\"a.m4s\"/><SegmentURL media=\"CON/b.m4s\"/></SegmentList>"
            "</Representation></AdaptationSet></Period></MPD>");
  host_.put("/dev/nul.m4s", "n");
  host_.put("/dev/a.m4s", "a");
  host_.put("/dev/CON/b.m4s", "b");
  const std::string dir = (tmp_ / "devices").string();
  const auto run =
      runProgram(testing::toolCommand(PLENVIK_BINARY),
                 {"-url", host_.origin() + "/dev/top.mpd", "-out", testing::toolPath(dir)});
  EXPECT_EQ(readFile(dir + "/a.m4s"), "a");
  if (!testing::toolTakesWindowsPaths()) {
    // POSIX file systems take these names like any other.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir + "/nul.m4s"), "n");
    return;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("  \u26a0 2 failed:\n"), std::string::npos) << run.err;
  for (const char* name : {"\"nul.m4s.part\" is the name of a device on Windows",
                           "\"CON\" is the name of a device on Windows"})
    EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/nul.m4s"));
}

TEST_F(RunBinary, TerminalGetsTheColouredBanner) {
  if (testing::toolCommand(PLENVIK_BINARY) != std::vector<std::string>{PLENVIK_BINARY})
    GTEST_SKIP() << "the tool runs through PLENVIK_COMMAND: the terminal gets what that "
                    "command's console makes of the output (wine's adds its own sequences)";
  const auto run = runProgram(testing::toolCommand(PLENVIK_BINARY),
                              {"-url", url(), "-out", testing::toolPath((tmp_ / "c").string())},
                              /*terminal=*/true);
  EXPECT_EQ(run.status, 0) << run.out;
  // The terminal turns each "\n" into "\r\n".
  const std::string banner =
      "\r\n\x1b[1;36mPlenvik\x1b[0m \x1b[90m\u2014 from\x1b[0m \x1b[1;34mplenvik.example\x1b[0m "
      "\x1b[90m(DASH download tools)\x1b[0m\r\n\x1b[90m";
  std::string rule;
  for (int i = 0; i < testing::kBannerRuleWidth; ++i) rule += "\u2500";
  EXPECT_TRUE(run.out.starts_with(banner + rule + "\x1b[0m\r\nmanifest url   : ")) << run.out;
  // Nothing else is coloured.
  EXPECT_EQ(run.out.find('\x1b', banner.size() + rule.size() + 4), std::string::npos);
}

}  // namespace
}  // namespace plenvik
