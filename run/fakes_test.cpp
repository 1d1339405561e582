// Discovery and the download phase on an in-memory network and file system: a disk that fills
// up, a rename that is refused, a file system that turns read-only, a connection lost part-way,
// all as any user and without a server. Judged by what the file system holds afterwards and by
// what the run says, not by how it got there.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "run/discovery.h"
#include "run/downloader.h"
#include "tests/support/memory_fetcher.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/temp_dir.h"

namespace plenvik {
namespace {

using testing::MemoryFetcher;
using testing::MemoryFileSystem;
using testing::Reply;

const std::string kOrigin = "http://origin.test/vod/";
const std::string kTop = kOrigin + "m.mpd";
constexpr int kSegments = 6;
constexpr size_t kSegmentBytes = 40;

std::string segmentName(int n) { return "s" + std::to_string(n) + ".m4s"; }

std::string segmentBody(int n) {
  const std::string mark = "segment " + std::to_string(n) + " ";
  std::string body;
  while (body.size() < kSegmentBytes) body += mark;
  return body.substr(0, kSegmentBytes);
}

std::string manifest(const std::string& extraPeriod = "") {
  std::string list;
  for (int n = 1; n <= kSegments; ++n) list += "<SegmentURL media=\"" + segmentName(n) + "\"/>";
  return "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "mediaPresentationDuration=\"PT12S\"><Period><AdaptationSet><Representation id=\"v\" "
         "bandwidth=\"800\"><SegmentList duration=\"2\">" +
         list + "</SegmentList></Representation></AdaptationSet></Period>" + extraPeriod + "</MPD>";
}

// The names of the files the file system holds, whatever the platform makes of the paths.
std::set<std::string> names(const MemoryFileSystem& files) {
  std::set<std::string> out;
  for (const auto& [path, content] : files.files()) out.insert(path.substr(path.rfind('/') + 1));
  return out;
}

std::set<std::string> segmentsUpTo(int last) {
  std::set<std::string> out;
  for (int n = 1; n <= last; ++n) out.insert(segmentName(n));
  return out;
}

// Every segment in the copy holds exactly its served body.
void expectWholeSegments(const MemoryFileSystem& files, const std::string& what) {
  for (const auto& [path, content] : files.files()) {
    for (int n = 1; n <= kSegments; ++n) {
      if (path.ends_with("/" + segmentName(n))) {
        EXPECT_EQ(content, segmentBody(n)) << what << ": " << path;
      }
    }
  }
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Discovery alone: what is saved, and how it fails.
TEST(DiscoveryOnFakes, SavesWhatItCanAndFailsClearly) {
  const std::string nested = "http://other.test/p2.mpd";
  const std::string withLink = manifest("<Period xlink:href=\"" + nested + "\"/>");
  const std::string nestedBody = manifest();
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&, MemoryFetcher&)> arrange;
    const char* error;              // a part of the error; nullptr: discovery succeeds
    std::set<std::string> saved;    // the files on the file system afterwards
    size_t nestedRequests;
  } cases[] = {
      {"a connection lost once on the nested manifest is read again",
       [&](MemoryFileSystem&, MemoryFetcher& web) {
         web.serve(nested, {testing::lostAfter(10, nestedBody), Reply{200, nestedBody}});
       },
       nullptr, {"m.mpd", "p2.mpd"}, 2},
      {"a connection lost on every read ends it, the manifests read before saved",
       [&](MemoryFileSystem&, MemoryFetcher& web) { web.serve(nested, {testing::lostAfter(10, nestedBody)}); },
       "failed to read manifest http://other.test/p2.mpd: the connection was lost after 10 of",
       {"m.mpd"}, 5},
      {"a full disk leaves no part of the manifest",
       [&](MemoryFileSystem& disk, MemoryFetcher&) { disk.fillUpAt(100); },
       "no space left on device", {}, 0},
      {"a refused rename leaves no part of the manifest",
       [&](MemoryFileSystem& disk, MemoryFetcher&) {
         disk.refuseRenames([](const std::filesystem::path&) { return true; });
       },
       "permission denied", {}, 0},
      {"a read-only file system takes nothing", [&](MemoryFileSystem& disk, MemoryFetcher&) { disk.makeReadOnly(); },
       "read-only file system", {}, 0},
  };
  for (const Case& c : cases) {
    MemoryFileSystem disk;
    ClientSettings settings;
    settings.files = &disk;
    MemoryFetcher web(settings);
    web.serve(kTop, withLink);
    web.serve(nested, nestedBody);
    c.arrange(disk, web);
    Layout layout(baseOriginOf(kTop));
    DiscoveryPlan plan;
    plan.manifestURL = kTop;
    plan.outDir = "/copy";
    plan.files = &disk;
    const Result<Discovery> found = discover(web, layout, plan);
    if (c.error) {
      ASSERT_FALSE(found.ok()) << c.what;
      EXPECT_TRUE(contains(found.error().text(), c.error)) << c.what << ": " << found.error().text();
    } else {
      ASSERT_TRUE(found.ok()) << c.what << ": " << found.error().text();
      EXPECT_EQ(found->segments.size(), static_cast<size_t>(2 * kSegments)) << c.what;  // both hosts' own
    }
    EXPECT_EQ(names(disk), c.saved) << c.what;
    EXPECT_EQ(web.requestsFor(nested), c.nestedRequests) << c.what;
  }
}

// The download phase after discovery: a stop leaves only whole files and says what is missing;
// a file that cannot be had fails alone; a fault that passes costs nothing.
TEST(DownloadOnFakes, StopsOrFailsWithOnlyWholeFilesLeft) {
  const size_t manifestBytes = manifest().size();
  const auto refused = [](int n) {
    return [n](const std::filesystem::path& to) { return to.filename() == segmentName(n); };
  };
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&, MemoryFetcher&)> arrange;  // after discovery
    StopReason stop;
    const char* error;  // a part of the stop's error or of the one failure
    std::set<std::string> whole;  // the segments in the copy afterwards
    size_t notFetched;
    std::map<int, size_t> requests;  // per segment, where it matters
  } cases[] = {
      {"the disk fills up in the third segment",
       [&](MemoryFileSystem& disk, MemoryFetcher&) { disk.fillUpAt(manifestBytes + 2 * kSegmentBytes + 10); },
       StopReason::kNoStorage, "no space left on device", segmentsUpTo(2), 4, {{3, 1}, {4, 0}}},
      {"the file system turns read-only",
       [&](MemoryFileSystem& disk, MemoryFetcher&) { disk.makeReadOnly(); },
       StopReason::kNoStorage, "read-only file system", {}, kSegments, {{1, 1}, {2, 0}}},
      {"a rename refused every time fails that file alone",
       [&](MemoryFileSystem& disk, MemoryFetcher&) { disk.refuseRenames(refused(3)); },
       StopReason::kNone, "permission denied", {"s1.m4s", "s2.m4s", "s4.m4s", "s5.m4s", "s6.m4s"}, 0, {{3, 5}}},
      {"a connection lost every time fails that file alone",
       [&](MemoryFileSystem&, MemoryFetcher& web) {
         web.serve(kOrigin + segmentName(3), {testing::lostAfter(10, segmentBody(3))});
       },
       StopReason::kNone, "the connection was lost after 10 of 40 bytes",
       {"s1.m4s", "s2.m4s", "s4.m4s", "s5.m4s", "s6.m4s"}, 0, {{3, 5}}},
      {"a connection lost once costs one more request",
       [&](MemoryFileSystem&, MemoryFetcher& web) {
         web.serve(kOrigin + segmentName(3), {testing::lostAfter(10, segmentBody(3)), Reply{200, segmentBody(3)}});
       },
       StopReason::kNone, nullptr, segmentsUpTo(kSegments), 0, {{3, 2}}},
  };
  for (const Case& c : cases) {
    MemoryFileSystem disk;
    MemoryFetcher* web = nullptr;
    RunSeams seams;
    seams.files = &disk;
    seams.fetcher = [&](const ClientSettings& settings) {
      auto made = std::make_unique<MemoryFetcher>(settings);
      made->serve(kTop, manifest());
      for (int n = 1; n <= kSegments; ++n) made->serve(kOrigin + segmentName(n), segmentBody(n));
      web = made.get();
      return made;
    };
    testing::TempDir console;
    RunSettings settings;
    settings.manifestURL = kTop;
    settings.outDir = "/copy";
    settings.workers = 1;
    settings.waitUnit = std::chrono::milliseconds(0);
    settings.outFd = testing::createFileDescriptor(console / "out");
    settings.errFd = testing::createFileDescriptor(console / "err");
    Downloader run(settings, {}, std::move(seams));
    ASSERT_FALSE(run.discover()) << c.what;
    c.arrange(disk, *web);
    const DownloadOutcome got = run.downloadSegments();
    testing::closeFileDescriptor(settings.outFd);
    testing::closeFileDescriptor(settings.errFd);

    EXPECT_EQ(got.stop, c.stop) << c.what;
    std::set<std::string> segments = names(disk);
    segments.erase("m.mpd");
    segments.erase("plenvik-record.txt");  // the tool's record of what it fetched
    EXPECT_EQ(segments, c.whole) << c.what;  // no .part file among them either
    expectWholeSegments(disk, c.what);
    EXPECT_EQ(got.notFetched.size(), c.notFetched) << c.what;
    if (c.stop == StopReason::kNoStorage) {
      ASSERT_TRUE(got.storageError) << c.what;
      EXPECT_TRUE(contains(got.storageError->text(), c.error)) << c.what << ": " << got.storageError->text();
      EXPECT_TRUE(got.failures.empty()) << c.what << ": a stop fails no file";
    } else if (c.error) {
      ASSERT_EQ(got.failures.size(), 1u) << c.what;
      EXPECT_EQ(got.failures[0].reference, kOrigin + segmentName(3)) << c.what;
      EXPECT_TRUE(contains(got.failures[0].detail, c.error)) << c.what << ": " << got.failures[0].detail;
    } else {
      EXPECT_TRUE(got.failures.empty()) << c.what;
    }
    for (const auto& [n, times] : c.requests)
      EXPECT_EQ(web->requestsFor(kOrigin + segmentName(n)), times) << c.what << ": " << segmentName(n);
  }
}

}  // namespace
}  // namespace plenvik
