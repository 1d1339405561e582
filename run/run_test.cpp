// The run end to end inside the process: real HTTP servers on loopback, a real output tree,
// the console report captured from files. Retries wait 1 ms here instead of 500 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run/copy_check.h"
#include "run/downloader.h"
#include "tests/support/banner.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace plenvik {
namespace {

using plenvik::testing::closeFileDescriptor;
using plenvik::testing::createFileDescriptor;
using plenvik::testing::readFile;
using plenvik::testing::HttpServer;
using plenvik::testing::TempDir;
using plenvik::testing::writeFile;
namespace fs = std::filesystem;

// What one run leaves behind: the value run() returned and the full text it wrote to each of the
// two descriptors.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class RunTest : public ::testing::Test {
 protected:
  Outcome run(const std::string& url, bool force = false, int64_t workers = 4,
              bool verify = false) {
    const fs::path outFile = tmp_ / "stdout.txt";
    const fs::path errFile = tmp_ / "stderr.txt";
    const int outFd = createFileDescriptor(outFile);
    const int errFd = createFileDescriptor(errFile);
    RunSettings settings;
    settings.manifestURL = url;
    settings.outDir = out().string();
    settings.workers = workers;
    settings.force = force;
    settings.verify = verify;
    settings.waitUnit = std::chrono::milliseconds(1);
    settings.outFd = outFd;
    settings.errFd = errFd;
    Downloader downloader(settings);
    const int status = downloader.run();
    closeFileDescriptor(outFd);
    closeFileDescriptor(errFd);
    return {status, readFile(outFile), readFile(errFile)};
  }
  fs::path out() const { return tmp_ / "mirror"; }

  TempDir tmp_;
  HttpServer a_;
  HttpServer b_;
};

// The presentation lasts 8 s, which is what ends a template without a timeline: segments of 4 s
// then number two. rootExtra is pasted straight after the last attribute of the root, so it has to
// begin with a space.
std::string mpd(const std::string& periods, const std::string& rootExtra = "") {
  return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" mediaPresentationDuration=\"PT8S\"" +
         rootExtra + ">\n" + periods + "</MPD>\n";
}

// One period with one representation, "r". The names go into the attribute as they are, so a name
// with a quote or an ampersand would have to come escaped.
std::string listOf(const std::vector<std::string>& media) {
  std::string text = "<Period><AdaptationSet><Representation id=\"r\"><SegmentList>";
  for (const auto& m : media) text += "<SegmentURL media=\"" + m + "\"/>";
  return text + "</SegmentList></Representation></AdaptationSet></Period>\n";
}

// A period held in another document; the href may be relative to the manifest that names it or a
// whole URL.
std::string nestedPeriod(const std::string& href) {
  return "<Period xlink:href=\"" + href + "\"/>\n";
}

// Counts from 1 without padding: s1.m4s, s2.m4s and so on.
std::vector<std::string> segmentNames(int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back("s" + std::to_string(i) + ".m4s");
  return names;
}

// The three representations are v and x in the top manifest and the one in the nested manifest.
// They come to five files: the initialization, two timeline segments (r="1" repeats the entry
// once), file.mp4 and chunk.m4s. The nested list also names seg-002.m4s by its whole URL, and that
// adds nothing, being known already.
TEST_F(RunTest, MirrorsAcrossHostsAndReportsExactly) {
  const std::string top = a_.origin() + "/vod/a/manifest.mpd";
  a_.put("/vod/a/manifest.mpd",
         mpd("<Period><AdaptationSet><Representation id=\"v\" bandwidth=\"800\">"
             "<SegmentTemplate initialization=\"init-$RepresentationID$.mp4\" "
             "media=\"$RepresentationID$/seg-$Number%03d$.m4s\" startNumber=\"1\">"
             "<SegmentTimeline><S t=\"0\" d=\"4\" r=\"1\"/></SegmentTimeline></SegmentTemplate>"
             "</Representation></AdaptationSet>"
             "<AdaptationSet><Representation id=\"x\"><BaseURL>" +
             b_.origin() + "/cdn/file.mp4</BaseURL></Representation></AdaptationSet></Period>\n" +
             nestedPeriod(b_.origin() + "/live/index.mpd")));
  a_.put("/vod/a/init-v.mp4", "I");
  a_.put("/vod/a/v/seg-001.m4s", "one");
  a_.put("/vod/a/v/seg-002.m4s", "two");
  b_.put("/cdn/file.mp4", "whole");
  b_.put("/live/index.mpd", mpd(listOf({"chunk.m4s", a_.origin() + "/vod/a/v/seg-002.m4s"})));
  b_.put("/live/chunk.m4s", "chunk");

  const Outcome got = run(top);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");
  // Files of a host other than the top manifest's go under external/, in a directory named after
  // host and port; those of its own host are placed relative to the manifest's directory.
  const std::string external = "external/127.0.0.1_" + std::to_string(b_.port());
  const std::string expected = plenvik::testing::plainBanner() +
                               "manifest url   : " +
                               top +
                               "\n"
                               "output dir     : " +
                               out().string() +
                               "\n"
                               "workers        : 4\n"
                               "force re-dl    : false\n\n"
                               "[1/3] discovering & rewriting all MPD manifests ...\n"
                               "  manifests: 2   representations: 3   segments/files: 5\n\n"
                               "[2/3] downloading segments concurrently ...\n"
                               "  [segment] 5/5 done\n"
                               "\n[3/3] done. summary:\n"
                               "  files: 7\n"
                               "  size : 0.0 MB\n"
                               "  entry: " +
                               (out() / "manifest.mpd").string() +
                               "  (rewritten, locally playable)\n";
  ASSERT_TRUE(got.out.starts_with(expected)) << got.out;
  // Then the run's own counts, one line; its time and rate vary.
  const std::string own = got.out.substr(expected.size());
  // The bodies add up to 17 bytes: "I" 1, "one" 3, "two" 3, "whole" 5 and "chunk" 5. The manifests
  // are not part of it, though the summary's 7 files are these five and both manifests.
  EXPECT_TRUE(own.starts_with("  this run: 5 fetched, 0 already present, 0 failed; 17 B in "))
      << own;
  // The first line break is also the last character, so nothing follows the totals.
  EXPECT_EQ(own.find('\n'), own.size() - 1) << own;

  EXPECT_EQ(readFile(out() / "init-v.mp4"), "I");
  EXPECT_EQ(readFile(out() / "v/seg-001.m4s"), "one");
  EXPECT_EQ(readFile(out() / "v/seg-002.m4s"), "two");
  EXPECT_EQ(readFile(out() / external / "cdn/file.mp4"), "whole");
  EXPECT_EQ(readFile(out() / external / "live/chunk.m4s"), "chunk");
  const std::string savedTop = readFile(out() / "manifest.mpd");
  EXPECT_NE(savedTop.find("<BaseURL>" + external + "/cdn/file.mp4</BaseURL>"), std::string::npos)
      << savedTop;
  // The remote period stands in the top manifest, where players read it, with a base that
  // leads to its own document's directory; that document is saved too.
  EXPECT_EQ(savedTop.find("xlink:href"), std::string::npos) << savedTop;
  EXPECT_NE(savedTop.find("><BaseURL>" + external + "/live/</BaseURL><AdaptationSet>"),
            std::string::npos)
      << savedTop;
  // From external/<host>/live/ three steps up lead to the output directory. The same relative path
  // is right in both saved manifests, because the period taken into the top one carries a base
  // that points to that directory.
  EXPECT_NE(savedTop.find("media=\"../../../v/seg-002.m4s\""), std::string::npos) << savedTop;
  const std::string savedNested = readFile(out() / external / "live/index.mpd");
  EXPECT_NE(savedNested.find("media=\"../../../v/seg-002.m4s\""), std::string::npos) << savedNested;
}

// Seven references, cycles and a manifest naming itself among them, lead to four requests. Of the
// manifests a document names, the last is visited first: top names a, then b, so b comes next; b
// names c, then a, so a comes before c. What a and c name has been seen by then.
TEST_F(RunTest, VisitsNestedManifestsDepthFirstAndEachOnce) {
  const std::string base = a_.origin() + "/m/";
  a_.put("/m/top.mpd",
         mpd(nestedPeriod("a.mpd") + nestedPeriod("b.mpd") + nestedPeriod("top.mpd")));
  a_.put("/m/a.mpd", mpd(nestedPeriod("b.mpd")));
  a_.put("/m/b.mpd", mpd(nestedPeriod("c.mpd") + nestedPeriod("a.mpd")));
  a_.put("/m/c.mpd", mpd(nestedPeriod("top.mpd")));
  const Outcome got = run(base + "top.mpd");
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(a_.paths(), (std::vector<std::string>{"/m/top.mpd", "/m/b.mpd", "/m/a.mpd", "/m/c.mpd"}));
  EXPECT_NE(got.out.find("  manifests: 4   representations: 0   segments/files: 0\n"),
            std::string::npos);
  // Without segments there is no progress line, not even one that says 0/0.
  EXPECT_EQ(got.out.find("[segment]"), std::string::npos);
}

// The top manifest is on disk before the nested one is asked for, so it survives the failure. The
// run ends within the first phase: its heading is the last thing on standard output, and s1.m4s is
// not fetched although the server has it.
TEST_F(RunTest, FailedNestedManifestEndsTheRunAfterSavingEarlierOnes) {
  a_.put("/m/top.mpd", mpd(nestedPeriod("gone.mpd") + listOf({"s1.m4s"})));
  a_.put("/m/s1.m4s", "x");
  const std::string gone = a_.origin() + "/m/gone.mpd";
  const Outcome got = run(a_.origin() + "/m/top.mpd");
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "failed to read manifest " + gone + ": HTTP 404 for " + gone + "\n");
  EXPECT_TRUE(got.out.ends_with("[1/3] discovering & rewriting all MPD manifests ...\n"));
  EXPECT_TRUE(fs::exists(out() / "top.mpd"));
  EXPECT_FALSE(fs::exists(out() / "s1.m4s"));
  EXPECT_EQ(a_.paths().size(), 1u + 5u);  // the top manifest, then five attempts
}

TEST_F(RunTest, ReferencesResolveWhereTheRedirectsLed) {
  // The top manifest moved to another host, and its remote period moved once more there.
  const auto moved = [](const std::string& to) {
    // The handler keeps its own copy of the target, as it is called long after the string passed
    // to moved() is gone.
    return [to](const httplib::Request&, httplib::Response& r) {
      r.status = 302;
      r.set_header("Location", to);
    };
  };
  a_.on("/r/top.mpd", moved(b_.origin() + "/real/top.mpd"));
  // Both names are relative and have to resolve against /real/ on the second server, where the
  // redirect ended; the first server has neither of them.
  b_.put("/real/top.mpd", mpd(listOf({"s1.m4s"}) + nestedPeriod("p2.mpd")));
  b_.put("/real/s1.m4s", "one");
  b_.on("/real/p2.mpd", moved("/elsewhere/p2.mpd"));
  b_.put("/elsewhere/p2.mpd", mpd(listOf({"s2.m4s"})));
  b_.put("/elsewhere/s2.m4s", "two");

  const Outcome got = run(a_.origin() + "/r/top.mpd");
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");  // the copy read back leads to a file everywhere
  const fs::path external = out() / ("external/127.0.0.1_" + std::to_string(b_.port()));
  EXPECT_EQ(readFile(external / "real/s1.m4s"), "one");
  // p2.mpd was answered from /elsewhere/, so s2.m4s resolves there, while the document itself is
  // kept under /real/, the address that was asked for.
  EXPECT_EQ(readFile(external / "elsewhere/s2.m4s"), "two");
  // Saved where the URL asked for lands; the remote period's document where its own does.
  EXPECT_TRUE(fs::exists(out() / "top.mpd"));
  EXPECT_TRUE(fs::exists(external / "real/p2.mpd"));
}

// The manifest is written out here because mpd() would add a presentation duration, and that would
// give the repeat an end.
TEST_F(RunTest, SaysWhenATimelineRepeatsUpToAnEndNobodyGives) {
  // No period duration and no presentation duration: the open repeat has no end.
  a_.put("/m/top.mpd",
         "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\"><Period><AdaptationSet>"
         "<Representation id=\"v\"><SegmentTemplate media=\"$Time$.m4s\"><SegmentTimeline>"
         "<S t=\"0\" d=\"2\"/><S d=\"2\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>"
         "</Representation></AdaptationSet></Period></MPD>");
  a_.put("/m/0.m4s", "x");
  const Outcome got = run(a_.origin() + "/m/top.mpd");
  // The server has no file but 0.m4s, so a zero status also shows that no segment was made up for
  // the open entry: its request would have failed the run.
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.err.find("1 timeline entry repeats up to an end the manifest does not give"),
            std::string::npos)
      << got.err;
  EXPECT_EQ(readFile(out() / "0.m4s"), "x");
}

// Whatever answers in place of a manifest, the run ends with one line on standard error that says
// what was found, writes no manifest and claims no playable copy.
TEST_F(RunTest, ATopManifestThatIsNoDashManifestEndsTheRun) {
  struct Case {
    const char* name;
    std::string body;
    std::string says;
  };
  const Case cases[] = {
      {"login page", "<!DOCTYPE html>\n<html><head><meta charset=utf-8><title>Sign in</title>",
       " is not a DASH manifest: its root element is <html>"},
      {"error document", "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>",
       " is not a DASH manifest: its root element is <Error>"},
      {"HLS playlist", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n",
       " is an HLS playlist, not a DASH manifest"},
      {"static manifest without a period", mpd(""), " holds no period: there is nothing to copy"},
  };
  for (const Case& c : cases) {
    // Starts each case from an empty place, so that a manifest saved in an earlier one could not
    // be taken for this one's.
    fs::remove_all(out());
    a_.put("/m/top.mpd", c.body);
    const std::string url = a_.origin() + "/m/top.mpd";
    const Outcome got = run(url);
    EXPECT_EQ(got.status, 1) << c.name;
    EXPECT_EQ(got.err, "plenvik: " + url + c.says + "\n") << c.name;
    EXPECT_EQ(got.out.find("playable"), std::string::npos) << c.name;
    EXPECT_FALSE(fs::exists(out() / "top.mpd")) << c.name;
  }
}

// The ".mpd" in the directory's name is enough for the segment to be read as a manifest. Its body
// is no XML, so the run ends with a parse error instead of saving the bytes as a file.
TEST_F(RunTest, SegmentNamedLikeAManifestIsParsedAsOne) {
  a_.put("/m/top.mpd", mpd(listOf({"stream.mpd/seg.m4s"})));
  // The length is given because the body starts with a null character; from the bare literal the
  // string would come out empty.
  a_.put("/m/stream.mpd/seg.m4s", std::string("\0\1binary", 8));
  const std::string seg = a_.origin() + "/m/stream.mpd/seg.m4s";
  const Outcome got = run(a_.origin() + "/m/top.mpd");
  EXPECT_EQ(got.status, 1);
  // rfind with position 0 looks at the start alone, which makes this a test for a prefix.
  EXPECT_EQ(got.err.rfind("failed to parse MPD " + seg + ": ", 0), 0u) << got.err;
}

// A total that is itself a multiple of 25 gets one line, not two: 25 files print 25, 26 print 25
// and 26, 60 print 25, 50 and 60.
TEST_F(RunTest, ProgressLinesEveryTwentyFiveAndAtTheEnd) {
  struct Case {
    int segments;
    std::vector<int> lines;
  };
  for (const Case& c : {Case{25, {25}}, Case{26, {25, 26}}, Case{60, {25, 50, 60}}}) {
    // The URLs differ from case to case but the output directory does not, so the larger cases
    // find the smaller ones' segments in place. Files already present count towards the lines like
    // fetched ones.
    const std::string path = "/p" + std::to_string(c.segments) + "/";
    a_.put(path + "top.mpd", mpd(listOf(segmentNames(c.segments))));
    for (const auto& name : segmentNames(c.segments)) a_.put(path + name, name);
    const Outcome got = run(a_.origin() + path + "top.mpd");
    std::string lines;
    for (int n : c.lines) {
      lines += "  [segment] " + std::to_string(n) + "/" + std::to_string(c.segments) + " done\n";
    }
    // Gathers just the progress lines, each with its line break, so that one missing, doubled or
    // out of order shows in a single comparison.
    std::string printed;
    for (size_t at = got.out.find("  [segment]"); at != std::string::npos;
         at = got.out.find("  [segment]", at + 1)) {
      printed += got.out.substr(at, got.out.find('\n', at) - at + 1);
    }
    EXPECT_EQ(printed, lines) << c.segments;
    EXPECT_EQ(got.status, 0);
  }
}

// The server knows the manifest and none of its 25 segments, so each download ends in a 404.
TEST_F(RunTest, ListsTheFirstTwentyOfManyFailures) {
  std::vector<std::string> names = segmentNames(25);
  a_.put("/f/top.mpd", mpd(listOf(names)));
  const Outcome got = run(a_.origin() + "/f/top.mpd", false, 8);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err.rfind("  \u26a0 25 failed:\n", 0), 0u) << got.err;
  // The marker before an entry is counted, not the entries' names, since eight workers may fail in
  // any order.
  size_t listed = 0;
  for (size_t at = got.err.find("   - "); at != std::string::npos;
       at = got.err.find("   - ", at + 1)) {
    ++listed;
  }
  EXPECT_EQ(listed, 20u);
  const std::string first = a_.origin() + "/f/";
  EXPECT_NE(got.err.find(" | HTTP 404 for " + first), std::string::npos);
  // The one file is the saved manifest; the failure list, which lies in the same directory, is not
  // in the count.
  EXPECT_NE(got.out.find("\n[3/3] done. summary:\n  files: 1\n"), std::string::npos);
  // The copy's check does not name the failed files again.
  EXPECT_EQ(got.err.find("do not lead to a file"), std::string::npos) << got.err;
  // The rest is counted and kept whole in the output directory, and the copy is not called
  // playable.
  const fs::path list = out() / "plenvik-failed.txt";
  EXPECT_NE(got.err.find("   \u2026 and 5 more (the whole list: " + list.string() + ")\n"),
            std::string::npos)
      << got.err;
  const std::string kept = readFile(list);
  // The heading line and one line for each of the 25 failures.
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 26) << kept;
  for (const std::string& name : names) EXPECT_NE(kept.find(first + name + " | HTTP 404 for "), std::string::npos);
  EXPECT_NE(got.out.find("  (rewritten; the copy is incomplete: 25 files missing)\n"
                         "  this run: 0 fetched, 0 already present, 25 failed;"),
            std::string::npos)
      << got.out;
  EXPECT_EQ(got.out.find("locally playable"), std::string::npos);

  // A run that ends with fewer failures removes the list it wrote; a file of the copy by that
  // name would stay.
  for (size_t i = 0; i < 10; ++i) a_.put("/f/" + names[i], "x");
  // Ten segments can be had now, which leaves 15 failures: the run still fails, but the report
  // holds them all and the list is no longer needed.
  EXPECT_EQ(run(a_.origin() + "/f/top.mpd", false, 8).status, 1);
  EXPECT_FALSE(fs::exists(list));
}

TEST_F(RunTest, SecondRunSkipsPresentFilesAndForceFetchesAgain) {
  a_.put("/s/top.mpd", mpd(listOf({"a.m4s", "b.m4s"})));
  a_.put("/s/a.m4s", "A");
  a_.put("/s/b.m4s", "B");
  ASSERT_EQ(run(a_.origin() + "/s/top.mpd").status, 0);
  // Forgets the first run's requests, so the paths checked below are those of the second run
  // alone.
  a_.clearLog();
  writeFile(out() / "a.m4s.part", "stale");  // an interrupted run's leftover does not count
  const Outcome again = run(a_.origin() + "/s/top.mpd");
  EXPECT_EQ(again.status, 0);
  // The manifest is asked for again on a second run; the two segments are not, because their files
  // are there.
  EXPECT_EQ(a_.paths(), (std::vector<std::string>{"/s/top.mpd"}));
  EXPECT_NE(again.out.find("  [segment] 2/2 done\n"), std::string::npos);
  // The manifest and the two segments; the leftover .part file is not among them.
  EXPECT_NE(again.out.find("  files: 3\n"), std::string::npos);
  EXPECT_NE(again.out.find("  this run: 0 fetched, 2 already present, 0 failed; 0 B in "),
            std::string::npos)
      << again.out;
  a_.clearLog();
  ASSERT_EQ(run(a_.origin() + "/s/top.mpd", true).status, 0);
  // With force the manifest and both segments are requested, although their files are in place.
  EXPECT_EQ(a_.paths().size(), 3u);
}

// Bytes that differ from their neighbours, so that a lost or repeated piece shows.
std::string patterned(size_t size, int seed = 0) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xff);
  return out;
}

// A top-level ISO-BMFF box of `body` bytes.
std::string box(std::string_view type, size_t body) {
  const size_t size = 8 + body;
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  return out + std::string(type) + patterned(body);
}

// A file cut on disk (truncate -s 3000), or changed there, is fetched again by a plain rerun,
// which says so; the others are left alone without a request.
TEST_F(RunTest, APlainRerunFetchesAgainWhatIsCutOrChangedOnDisk) {
  a_.put("/c/top.mpd", mpd(listOf({"s1.m4s", "s2.m4s", "s3.m4s"})));
  for (int i = 1; i <= 3; ++i) a_.put("/c/s" + std::to_string(i) + ".m4s", patterned(20002, i));
  ASSERT_EQ(run(a_.origin() + "/c/top.mpd").status, 0);
  fs::resize_file(out() / "s1.m4s", 3000);
  writeFile(out() / "s2.m4s", patterned(20002, 2) + "appended by hand");
  a_.clearLog();
  const Outcome again = run(a_.origin() + "/c/top.mpd");
  EXPECT_EQ(again.status, 0) << again.err;
  std::vector<std::string> asked = a_.paths();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"/c/s1.m4s", "/c/s2.m4s", "/c/top.mpd"}));
  EXPECT_NE(again.out.find("  this run: 2 fetched (2 again: cut or changed on disk), 1 already "
                           "present, 0 failed;"),
            std::string::npos)
      << again.out;
  for (int i = 1; i <= 2; ++i)
    EXPECT_TRUE(readFile(out() / ("s" + std::to_string(i) + ".m4s")) == patterned(20002, i));
  // The record is the tool's: the summary counts the manifest and the three files.
  EXPECT_NE(again.out.find("  files: 4\n"), std::string::npos) << again.out;
  a_.clearLog();
  EXPECT_EQ(run(a_.origin() + "/c/top.mpd").status, 0);
  EXPECT_EQ(a_.paths(), (std::vector<std::string>{"/c/top.mpd"}));
}

// A segment its server first sent short (7,000 of its 20,002 bytes, a 200 of the length sent)
// and later whole: a plain rerun keeps what the record says was fetched, -verify repairs it and
// says so, with validators (a conditional request) or without (the size the server gives).
TEST_F(RunTest, VerifyRepairsAFileFirstServedShort) {
  const std::string whole = patterned(20002, 9);
  struct Case {
    const char* what;
    bool etags;
  } cases[] = {{"with ETags", true}, {"without validators", false}};
  for (const Case& c : cases) {
    fs::remove_all(out());
    int served = 0;
    const auto withTag = [&](const std::string& body, const std::string& tag) {
      return [&, body, tag](const httplib::Request& request, httplib::Response& response) {
        if (c.etags) {
          if (request.get_header_value("If-None-Match") == tag) {
            response.status = 304;
            return;
          }
          response.set_header("ETag", tag);
        }
        response.set_content(body, "video/mp4");
      };
    };
    a_.put("/v/top.mpd", mpd(listOf({"s1.m4s", "s2.m4s", "s3.m4s"})));
    a_.on("/v/s1.m4s", withTag(patterned(5000, 1), "\"s1\""));
    a_.on("/v/s3.m4s", withTag(patterned(5000, 3), "\"s3\""));
    a_.on("/v/s2.m4s", [&](const httplib::Request& request, httplib::Response& response) {
      const bool first = served++ == 0;
      withTag(first ? whole.substr(0, 7000) : whole, first ? "\"short\"" : "\"whole\"")(
          request, response);
    });
    ASSERT_EQ(run(a_.origin() + "/v/top.mpd").status, 0) << c.what;
    EXPECT_EQ(fs::file_size(out() / "s2.m4s"), 7000u) << c.what;
    ASSERT_EQ(run(a_.origin() + "/v/top.mpd").status, 0) << c.what;
    EXPECT_EQ(served, 1) << c.what;  // the size is what was fetched: no request

    a_.clearLog();
    const Outcome verified = run(a_.origin() + "/v/top.mpd", false, 4, true);
    EXPECT_EQ(verified.status, 0) << c.what << verified.err;
    EXPECT_NE(verified.out.find("  verified 3 files: 2 unchanged, 1 fetched again (changed or "
                                "short), 0 failed\n"),
              std::string::npos)
        << c.what << verified.out;
    EXPECT_TRUE(readFile(out() / "s2.m4s") == whole) << c.what;
    std::set<std::string> checked;  // the first request of each file is the check
    for (const auto& r : a_.requests()) {
      if (r.path == "/v/top.mpd" || !checked.insert(r.path).second) continue;
      EXPECT_EQ(r.header("If-None-Match").empty(), !c.etags) << c.what << " " << r.path;
      EXPECT_EQ(r.header("Range").empty(), c.etags) << c.what << " " << r.path;
    }
    a_.clearLog();
    ASSERT_EQ(run(a_.origin() + "/v/top.mpd").status, 0) << c.what;
    EXPECT_EQ(a_.paths(), (std::vector<std::string>{"/v/top.mpd"})) << c.what;

    // A file gone from its server fails the check; it stays in the copy, which stays complete.
    a_.on("/v/s3.m4s", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
    const Outcome gone = run(a_.origin() + "/v/top.mpd", false, 4, true);
    EXPECT_EQ(gone.status, 1) << c.what;
    EXPECT_NE(gone.out.find("  verified 3 files: 2 unchanged, 0 fetched again (changed or "
                            "short), 1 failed\n"),
              std::string::npos)
        << c.what << gone.out;
    EXPECT_NE(gone.out.find("(rewritten, locally playable)"), std::string::npos) << gone.out;
    EXPECT_EQ(readFile(out() / "s3.m4s"), patterned(5000, 3)) << c.what;
  }
}

// A copy from before the record: a file whose ISO-BMFF boxes run past its end is fetched again,
// one that is no ISO-BMFF is left to the size rule, and both are recorded as they are now. A
// file its server sends with boxes that run past its end is never judged by them: the run that
// fetched it records its size, and a rerun leaves it alone.
TEST_F(RunTest, AnOlderCopyHasItsCutIsoBmffFilesFetchedAgain) {
  const std::string media = box("styp", 16) + box("moof", 200) + box("mdat", 4000);
  const std::string odd = box("styp", 16) + box("mdat", 4000).substr(0, 3000);
  a_.put("/o/top.mpd", mpd(listOf({"media.m4s", "text.vtt", "odd.m4s"})));
  a_.put("/o/media.m4s", media);
  a_.put("/o/text.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n");
  a_.put("/o/odd.m4s", odd);
  ASSERT_EQ(run(a_.origin() + "/o/top.mpd").status, 0);
  a_.clearLog();
  EXPECT_EQ(run(a_.origin() + "/o/top.mpd").status, 0);
  EXPECT_EQ(a_.paths(), (std::vector<std::string>{"/o/top.mpd"}));

  fs::remove(out() / "plenvik-record.txt");
  fs::resize_file(out() / "media.m4s", 1000);
  fs::resize_file(out() / "text.vtt", 10);
  a_.clearLog();
  const Outcome older = run(a_.origin() + "/o/top.mpd");
  EXPECT_EQ(older.status, 0) << older.err;
  std::vector<std::string> asked = a_.paths();
  std::sort(asked.begin(), asked.end());
  // The odd file, unrecorded now, is judged by its boxes as any file of an older copy is.
  EXPECT_EQ(asked, (std::vector<std::string>{"/o/media.m4s", "/o/odd.m4s", "/o/top.mpd"}));
  EXPECT_TRUE(readFile(out() / "media.m4s") == media);
  EXPECT_EQ(fs::file_size(out() / "text.vtt"), 10u);
  EXPECT_NE(older.out.find("  this run: 2 fetched (2 again: cut or changed on disk), 1 already "
                           "present, 0 failed;"),
            std::string::npos)
      << older.out;
  a_.clearLog();
  EXPECT_EQ(run(a_.origin() + "/o/top.mpd").status, 0);
  EXPECT_EQ(a_.paths(), (std::vector<std::string>{"/o/top.mpd"}));
}

// A file of the copy where the record would go: the file is the copy's, and no record is kept
// while it is there (the earlier one gives way, so it is never taken for that file).
TEST_F(RunTest, AFileOfTheCopyOnTheRecordsPlaceIsTheCopys) {
  a_.put("/r/top.mpd", mpd(listOf({"a.m4s"})));
  a_.put("/r/a.m4s", "A");
  a_.put("/r/plenvik-record.txt", "a text file of the presentation");
  ASSERT_EQ(run(a_.origin() + "/r/top.mpd").status, 0);
  ASSERT_TRUE(readFile(out() / "plenvik-record.txt").starts_with("# plenvik record 1"));
  a_.put("/r/top.mpd", mpd(listOf({"a.m4s", "plenvik-record.txt"})));
  const Outcome taken = run(a_.origin() + "/r/top.mpd");
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(readFile(out() / "plenvik-record.txt"), "a text file of the presentation");
  EXPECT_NE(taken.err.find("plenvik: the record of the files fetched could not be written (a file "
                           "of the copy is named plenvik-record.txt"),
            std::string::npos)
      << taken.err;
  EXPECT_NE(taken.out.find("  files: 3\n"), std::string::npos) << taken.out;
  EXPECT_FALSE(fs::exists(out() / "plenvik-record.txt.part"));
  a_.clearLog();
  EXPECT_EQ(run(a_.origin() + "/r/top.mpd").status, 0);
  EXPECT_EQ(a_.paths(), (std::vector<std::string>{"/r/top.mpd"}));
  EXPECT_EQ(readFile(out() / "plenvik-record.txt"), "a text file of the presentation");
}

// The same scheme on the set and on its representation makes one line. The element without a
// schemeIdUri is listed as "(unknown)", and comes first although it stands last in the manifest.
// The notice does not change the status.
TEST_F(RunTest, DrmNoticeListsEachSchemeOnce) {
  a_.put("/d/top.mpd", mpd("<Period><AdaptationSet><ContentProtection "
                           "schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\"/>"
                           "<Representation id=\"r\"><ContentProtection "
                           "schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\"/>"
                           "<ContentProtection/></Representation></AdaptationSet></Period>"));
  const Outcome got = run(a_.origin() + "/d/top.mpd");
  EXPECT_EQ(got.status, 0);
  EXPECT_NE(got.out.find("segments/files: 0\n\n"
                         "  \u26a0 DRM detected (ContentProtection):\n"
                         "    - (unknown)\n"
                         "    - urn:mpeg:dash:mp4protection:2011\n"
                         "  Segments will be downloaded, but offline playback is NOT possible\n"
                         "  for DRM-protected content (license keys are not fetchable).\n\n"
                         "[2/3] downloading segments concurrently ...\n"),
            std::string::npos)
      << got.out;
}

// A plain file where the directory should be ends the run ahead of the banner, so standard output
// stays empty and the reason stands on standard error.
TEST_F(RunTest, OutputDirectoryThatIsAFileStopsBeforeAnyOutput) {
  writeFile(out(), "not a directory");
  const Outcome got = run(a_.origin() + "/x.mpd");
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err.rfind("failed to create output directory: ", 0), 0u) << got.err;
}

TEST_F(RunTest, SaysWhichReferencesOfTheCopyLeadToNoFileInIt) {
  // A prefixed BaseURL and a single-quoted attribute are left as written on purpose, so the copy
  // still leads to the server there; the downloads are complete all the same.
  const std::string site = a_.origin();
  a_.put("/c/top.mpd",
         mpd("<Period><AdaptationSet><Representation id=\"p\"><d:BaseURL>" + site +
                 "/c/f.mp4</d:BaseURL></Representation><Representation id=\"q\"><SegmentList>"
                 "<SegmentURL media='" + site + "/c/s.m4s'/><SegmentURL media=\"t.m4s\"/>"
                 "<SegmentURL media=\"a%20b.m4s\"/>"
                 "</SegmentList></Representation></AdaptationSet></Period>\n",
             " xmlns:d=\"urn:mpeg:dash:schema:mpd:2011\""));
  a_.put("/c/f.mp4", "F");
  a_.put("/c/s.m4s", "S");
  a_.put("/c/t.m4s", "T");
  a_.put("/c/a b.m4s", "AB");
  const Outcome got = run(site + "/c/top.mpd");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err,
            "  \u26a0 2 references in the saved manifests do not lead to a file in the copy:\n"
            "   - " + site + "/c/f.mp4 (leads to the network)\n"
            "   - " + site + "/c/s.m4s (leads to the network)\n");
  EXPECT_NE(got.out.find((out() / "top.mpd").string() +
                         "  (rewritten, locally playable)\n  this run: 4 fetched,"),
            std::string::npos)
      << got.out;

  // A file that went missing from the copy after its download is named by its path.
  fs::remove(out() / "t.m4s");
  EXPECT_EQ(checkCopy(out().string(), "top.mpd", {}).gaps.size(), 3u);
  const std::vector<CopyGap> gaps = checkCopy(out().string(), "top.mpd", {"t.m4s"}).gaps;
  ASSERT_EQ(gaps.size(), 2u);
  // The tree's listing settles what it holds and what it does not list is still looked up, so a
  // listing that misses a file changes nothing; one that still names a file that went is
  // believed, which is why the run takes it right before the check.
  const std::vector<uint64_t> stale = {pathDigest("t.m4s")};
  for (const std::vector<uint64_t>& listed :
       {walkTree(out(), true).regularFiles, std::vector<uint64_t>{}}) {
    EXPECT_EQ(checkCopy(out().string(), "top.mpd", {}, &listed).gaps.size(), 3u);
  }
  EXPECT_EQ(checkCopy(out().string(), "top.mpd", {}, &stale).gaps.size(), 2u);
}

TEST_F(RunTest, BoundsTheReferenceTextOfTheWholeRun) {
  // Each manifest's references fit; together they pass the run's limit.
  const std::string longName(100, 'n');
  a_.put("/b/top.mpd", mpd(nestedPeriod("n.mpd") + listOf({longName + "1", longName + "2"})));
  a_.put("/b/n.mpd", mpd(listOf({longName + "3", longName + "4"})));
  RunSettings settings;
  settings.manifestURL = a_.origin() + "/b/top.mpd";
  settings.outDir = out().string();
  settings.limits.refBytes = 3 * static_cast<int64_t>((a_.origin() + "/b/" + longName + "1").size());
  Downloader downloader(settings);
  const Status failed = downloader.discover();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text(), "too many segments after " + a_.origin() +
                                "/b/n.mpd: their URLs exceed the limit of " +
                                std::to_string(settings.limits.refBytes) + " bytes");
  // The manifest read before stays saved; the one past the limit is not, not even in part.
  EXPECT_TRUE(fs::exists(out() / "top.mpd"));
  EXPECT_FALSE(fs::exists(out() / "n.mpd"));
  EXPECT_FALSE(fs::exists(out() / "n.mpd.part"));
}

// Both references fail one by one while the segment next to them is still fetched. The file
// planted beside the output directory shows whether a temporary name was ever built from the
// directory itself: it would have been overwritten.
TEST_F(RunTest, ReferencesNamingADirectoryFailAndTouchNothingBesideTheOutput) {
  // "./" makes the representation's file the manifest's own directory, "/" the host's root:
  // both are the output directory itself, whose ".part" sibling lies outside it.
  a_.put("/z/top.mpd", mpd("<Period><AdaptationSet><Representation id=\"d\"><BaseURL>./</BaseURL>"
                           "</Representation></AdaptationSet></Period>\n" +
                           listOf({"/", "ok.m4s"})));
  a_.put("/z/ok.m4s", "fine");
  a_.put("/z/", "a directory listing");
  a_.put("/", "the root page");
  const fs::path beside = tmp_ / "mirror.part";
  writeFile(beside, "someone else's file");

  const Outcome got = run(a_.origin() + "/z/top.mpd");
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(readFile(beside), "someone else's file");
  EXPECT_EQ(readFile(out() / "ok.m4s"), "fine");
  for (const std::string& url : {a_.origin() + "/z/", a_.origin() + "/"}) {
    EXPECT_NE(got.err.find("   - " + url + " | no file name for " + url + ": it names a directory\n"),
              std::string::npos)
        << got.err;
  }
  // A failed reference counts as done, so the progress reaches 3/3 with two failures and one
  // fetched file.
  EXPECT_NE(got.out.find("  [segment] 3/3 done\n"), std::string::npos) << got.out;

  // A manifest at such a URL is refused before anything is written.
  a_.put("/live/", mpd(listOf({"s1.m4s"})));
  // For the top manifest the same fault ends the run, with the error on a single line instead of
  // an entry in a list of failures.
  const Outcome top = run(a_.origin() + "/live/");
  EXPECT_EQ(top.status, 1);
  EXPECT_EQ(top.err, "plenvik: no file name for " + a_.origin() + "/live/: it names a directory\n");
  EXPECT_EQ(readFile(beside), "someone else's file");
}

// The query is no part of the local name, so both seg.m4s references come to one file. The first
// in the list is fetched, the second is reported as sharing with it, and the status stays 0.
TEST_F(RunTest, ReferencesSharingOneFileAreFetchedOnceAndNamed) {
  a_.put("/q/top.mpd", mpd(listOf({"seg.m4s?v=1", "seg.m4s?v=2", "other.m4s"})));
  a_.put("/q/seg.m4s", "S");
  a_.put("/q/other.m4s", "O");
  const Outcome got = run(a_.origin() + "/q/top.mpd");
  EXPECT_EQ(got.status, 0);
  const auto log = a_.paths();
  // The server's log holds paths without the query, so a fetch of either reference would be
  // counted here.
  EXPECT_EQ(std::count(log.begin(), log.end(), "/q/seg.m4s"), 1);
  EXPECT_NE(got.err.find("1 references share a local file"), std::string::npos) << got.err;
  EXPECT_NE(
      got.err.find(a_.origin() + "/q/seg.m4s?v=2 (same file as " + a_.origin() + "/q/seg.m4s?v=1)"),
      std::string::npos)
      << got.err;
  // The reference that was not fetched still belongs to the total of three.
  EXPECT_NE(got.out.find("  [segment] 3/3 done\n"), std::string::npos);
}

// A period's template, an audio set's list with the timing and initialization, and lists of
// URLs in the representations: players read the lists, the tool's own reading too, and the
// period's template serves only the representation with nothing of its own. The server has no
// files for a reading nobody makes, so fetching one fails the run.
TEST_F(RunTest, FetchesWhatSomeReaderAsksForAndNothingElse) {
  a_.put("/i/top.mpd",
         mpd("<Period><SegmentTemplate media=\"dub/$RepresentationID$/seg-$Number$.m4s\" "
             "initialization=\"dub/$RepresentationID$/init.m4s\" duration=\"4\"/>"
             "<AdaptationSet><SegmentList timescale=\"1\" duration=\"4\">"
             "<Initialization sourceURL=\"audio/init.m4s\"/></SegmentList>"
             "<Representation id=\"a64\"><SegmentList><SegmentURL media=\"audio/64-1.m4s\"/>"
             "<SegmentURL media=\"audio/64-2.m4s\"/></SegmentList></Representation>"
             "<Representation id=\"a48\"><SegmentList><SegmentURL media=\"audio/48-1.m4s\"/>"
             "<SegmentURL media=\"audio/48-2.m4s\"/></SegmentList></Representation></AdaptationSet>"
             "<AdaptationSet><Representation id=\"de64\"/></AdaptationSet></Period>\n"));
  // The presentation of 8 s and the template's duration of 4 give de64 two segments, numbered 1
  // and 2, besides its initialization.
  for (const char* file : {"audio/init.m4s", "audio/64-1.m4s", "audio/64-2.m4s", "audio/48-1.m4s",
                           "audio/48-2.m4s", "dub/de64/init.m4s", "dub/de64/seg-1.m4s",
                           "dub/de64/seg-2.m4s"})
    a_.put(std::string("/i/") + file, file);
  const Outcome got = run(a_.origin() + "/i/top.mpd");
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");
  // A path that starts this way would mean that the period's template had been applied to a64 or
  // a48, which have lists of their own.
  for (const std::string& path : a_.paths()) {
    EXPECT_FALSE(path.starts_with("/i/dub/a")) << path;
  }
  EXPECT_EQ(readFile(out() / "dub/de64/seg-2.m4s"), "dub/de64/seg-2.m4s");
}

// Distinct URLs that the layout would put on one place: the server root and the manifest's
// directory, letter case alone, and a file whose name is a directory of other files. Each gets
// a file, and the saved manifest leads to each; URLs differing only in their query share one.
TEST_F(RunTest, ReferencesOnOnePlaceEachGetTheirOwnFile) {
  // Three pairs compete for one place: the two x.m4s, A.m4s with a.m4s, and sq/1 with the
  // directory sq. In each pair one reference keeps the place and the other is stored under a name
  // of its own, which makes the three reported below. The q.m4s pair shares a file instead.
  const std::vector<std::string> media = {"/path/x.m4s", "path/x.m4s", "A.m4s", "a.m4s",
                                          "sq/1",        "sq/1/a.m4s", "q.m4s?v=1", "q.m4s?v=2"};
  a_.put("/v/top.mpd", mpd(listOf(media)));
  const std::vector<std::pair<std::string, std::string>> files = {
      {"/path/x.m4s", "root x"}, {"/v/path/x.m4s", "manifest's x"}, {"/v/A.m4s", "upper"},
      {"/v/a.m4s", "lower"},     {"/v/sq/1", "file"},               {"/v/sq/1/a.m4s", "below"},
      {"/v/q.m4s", "q"}};
  // Each body is different, so a reference that leads to another's file shows up in the comparison
  // at the end.
  for (const auto& [path, body] : files) a_.put(path, body);

  const Outcome got = run(a_.origin() + "/v/top.mpd");
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.err.find("  3 references are stored under names of their own"), std::string::npos)
      << got.err;
  EXPECT_NE(got.err.find("1 references share a local file"), std::string::npos) << got.err;
  EXPECT_EQ(got.err.find("do not lead to a file"), std::string::npos) << got.err;

  // The saved list, read as a player reading local files reads it.
  const std::string saved = readFile(out() / "top.mpd");
  std::vector<std::string> bodies;
  for (size_t at = saved.find("media=\""); at != std::string::npos;
       at = saved.find("media=\"", at + 1)) {
    // Steps over the seven characters of media=" to the start of the value.
    const size_t begin = at + 7;
    std::string text = saved.substr(begin, saved.find('"', begin) - begin);
    text = text.substr(0, text.find('?'));  // a file server ignores the query
    bodies.push_back(readFile(out() / text));
  }
  // Eight bodies in the order of the list; the last two are the same file, reached through both
  // queries.
  EXPECT_EQ(bodies, (std::vector<std::string>{"root x", "manifest's x", "upper", "lower", "file",
                                              "below", "q", "q"}));
}

// The first manifest brings a, b and c, and the second adds d and e, c being known: five against a
// limit of four. The error names the manifest that went past the limit, not the top one.
TEST_F(RunTest, NestedManifestsCannotAddUpPastTheReferenceLimit) {
  // Two manifests of three segments each stay within a limit of four one by one, not together;
  // a segment named by both counts once.
  a_.put("/l/top.mpd", mpd(nestedPeriod("n.mpd") + listOf({"a.m4s", "b.m4s", "c.m4s"})));
  a_.put("/l/n.mpd", mpd(listOf({"c.m4s", "d.m4s", "e.m4s"})));
  const fs::path outFile = tmp_ / "o.txt", errFile = tmp_ / "e.txt";
  RunSettings settings;
  settings.manifestURL = a_.origin() + "/l/top.mpd";
  settings.outDir = out().string();
  settings.waitUnit = std::chrono::milliseconds(1);
  settings.outFd = createFileDescriptor(outFile);
  settings.errFd = createFileDescriptor(errFile);
  settings.limits.refs = 4;
  Downloader downloader(settings);
  const Status failed = downloader.discover();
  // Closed ahead of the assertion, which would leave the test at once if it failed and keep both
  // descriptors open.
  closeFileDescriptor(settings.outFd);
  closeFileDescriptor(settings.errFd);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text(),
            "too many segments after " + a_.origin() + "/l/n.mpd: 5 exceed the limit of 4");
}

// The cases fit a search for ".mpd" or "format=mpd" anywhere in the URL, whatever the letter case.
// So "xformat=mpdx" counts, while a directory called mpd without the dot, a bare "=mpd" and the
// cut-off ".mp" do not. A segment below a directory such as stream.mpd counts as well, which is
// why an earlier test sees one parsed.
TEST(ManifestURL, MatchesMpdAnywhereInAnyCase) {
  struct Case {
    const char* url;
    bool manifest;
  };
  for (const Case& c :
       {Case{"https://h/a/x.mpd", true}, Case{"https://h/stream.mpd/seg.m4s", true},
        Case{"https://h/seg.m4s?src=a.MPD", true}, Case{"https://h/api?FORMAT=MPD", true},
        Case{"https://h/?xformat=mpdx", true}, Case{"https://h/x.mp4", false},
        Case{"https://h/mpd/x.m4s", false}, Case{"https://h/?format=mp4", false},
        Case{"https://h/a.mp", false}, Case{"https://h/=mpd", false}}) {
    EXPECT_EQ(isManifestURL(c.url), c.manifest) << c.url;
  }
}

}  // namespace
}  // namespace plenvik
