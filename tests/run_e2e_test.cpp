// The real binary over a real loopback server: a whole run as a user sees it, on a terminal
// (coloured banner) and redirected (plain text, no escape sequence anywhere).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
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

// Names some file system cannot hold as they are: bytes that are not UTF-8 (Latin-1 from an old
// server), letters that differ only in case beyond ASCII, Windows device names, control
// characters. Each file gets a place of its own, the copy is complete with the right body in every
// file as a player reads it, and it is the same on every platform.
struct NamedFile {
  std::string written;  // as the manifest writes it
  std::string served;   // the decoded path the server sees
};
const NamedFile kHardNames[] = {
    {"caf%E9.m4s", "caf\xE9.m4s"},       {"%FF%FE.m4s", "\xFF\xFE.m4s"},
    {"%C3%A9.m4s", "\xC3\xA9.m4s"},      {"%C3%89.m4s", "\xC3\x89.m4s"},
    {"%CF%89.m4s", "\xCF\x89.m4s"},      {"%CE%A9.m4s", "\xCE\xA9.m4s"},
    {"CON.m4s", "CON.m4s"},              {"aux.mp4", "aux.mp4"},
    {"com1.txt", "com1.txt"},            {"LPT9", "LPT9"},
    {"nul/in.m4s", "nul/in.m4s"},        {"tab%09.m4s", "tab\t.m4s"},
};

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The files a player asks the copy for: the saved list's media, relative to the manifest.
std::vector<std::string> listedFiles(const std::string& manifest) {
  std::vector<std::string> files;
  const std::regex media("media=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(manifest.begin(), manifest.end(), media);
       it != std::sregex_iterator(); ++it)
    files.push_back(percentDecoded((*it)[1].str()));
  return files;
}


TEST_F(RunBinary, NamesNoFileSystemHoldsGetPlacesOfTheirOwnAndTheCopyIsComplete) {
  std::string list;
  for (const NamedFile& f : kHardNames) {
    list += "<SegmentURL media=\"" + f.written + "\"/>";
    host_.put("/n/" + f.served, "body of " + f.written);
  }
  host_.put("/n/top.mpd",
            "<MPD mediaPresentationDuration=\"PT24S\"><Period><AdaptationSet><Representation "
            "id=\"v\"><SegmentList duration=\"2\">" + list +
            "</SegmentList></Representation></AdaptationSet></Period></MPD>");
  const auto copyWith = [&](const std::vector<std::string>& command, const std::string& dir) {
    const auto run = runProgram(command, {"-url", host_.origin() + "/n/top.mpd", "-out", dir});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Only the two letters that meet another's place in another case are named on the report.
    EXPECT_NE(run.err.find("  2 references are stored under names of their own"),
              std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("failed"), std::string::npos) << run.err;
  };
  const std::string dir = (tmp_ / "names").string();
  copyWith(testing::toolCommand(PLENVIK_BINARY), testing::toolPath(dir));

  const std::vector<std::string> files = listedFiles(readFile(dir + "/top.mpd"));
  ASSERT_EQ(files.size(), std::size(kHardNames));
  std::set<std::string> places;
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(readFile(dir + "/" + files[i]), "body of " + std::string(kHardNames[i].written))
        << files[i];
    places.insert(files[i]);
  }
  EXPECT_EQ(places.size(), files.size());
  EXPECT_EQ(testing::readTree(dir).size(), files.size() + 1);

  // The reference build (the Linux one, when the tool under test is the Windows exe) makes the
  // same copy byte for byte.
  if (const char* reference = std::getenv("PLENVIK_REFERENCE"); reference && *reference) {
    const std::string theirs = (tmp_ / "reference").string();
    copyWith({reference}, theirs);
    EXPECT_EQ(testing::readTree(dir), testing::readTree(theirs));
  }
}

// Long paths: a relative -out below a deep current directory, and on Windows an output directory
// given with the "\\?\" prefix.
TEST_F(RunBinary, DeepCurrentDirectoryAndPrefixedOutputDirectory) {
  const std::filesystem::path deep = tmp_ / std::string(120, 'd') / std::string(60, 'e');
  std::filesystem::create_directories(deep);
  const std::string relative = "copy/" + std::string(90, 'r');
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(deep);
  const auto run = runProgram(testing::toolCommand(PLENVIK_BINARY),
                              {"-url", url(), "-out", relative});
  std::filesystem::current_path(before);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(readFile(deep / relative / "v/0002.m4s"), "two");

  if (!testing::toolTakesWindowsPaths()) return;
  const std::string dir = (tmp_ / std::string(150, 'p') / std::string(100, 'q')).string();
  const auto prefixed = runProgram(testing::toolCommand(PLENVIK_BINARY),
                                   {"-url", url(), "-out", "\\\\?\\" + testing::toolPath(dir)});
  EXPECT_EQ(prefixed.status, 0) << prefixed.out << prefixed.err;
  EXPECT_EQ(readFile(dir + "/v/0002.m4s"), "two");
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
