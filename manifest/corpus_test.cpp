// Decodes and enumerates every real-world manifest of the shared corpus, read at run time.
#include "tests/support/corpus.h"
#include "tests/support/skip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "manifest/decode.h"
#include "manifest/enumerate.h"
#include "tests/support/status.h"
#include "tests/support/temp_dir.h"

namespace plenvik {
namespace {

namespace fs = std::filesystem;

using testing::corpusDir;
using testing::corpusManifests;
using testing::kNoCorpus;

std::string manifestURL(const fs::path& file) {
  return "http://origin.test/dir/" + file.filename().string();
}

TEST(Corpus, EveryManifestDecodesAndEnumeratesOrFailsForAKnownReason) {
  const std::vector<fs::path> files = corpusManifests();
  if (files.empty()) PLENVIK_SKIP(kNoCorpus << corpusDir());
  // File -> a part of the reason it must fail. Every other manifest must decode, including the
  // three that use undeclared prefixes (mspr:, yt:) and the remote-period documents.
  const std::map<std::string, std::string> mustFail = {
      {"truncated.mpd", "no element found"},  // the root is never closed
  };
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    xMPD mpd;
    const Status decoded = decodeMpd(testing::readFile(file), mpd);
    if (const auto failing = mustFail.find(name); failing != mustFail.end()) {
      ASSERT_FAILS(decoded) << name;
      EXPECT_NE(decoded->text().find(failing->second), std::string::npos)
          << name << ": " << decoded->text();
      continue;
    }
    ASSERT_OK(decoded) << name;
    Findings findings;
    bool sawEmpty = false;
    const Status enumerated = enumerateRefs(mpd, manifestURL(file), findings,
                                            [&](std::string&& ref) { sawEmpty |= ref.empty(); });
    EXPECT_OK(enumerated) << name;
    EXPECT_FALSE(sawEmpty) << name;
  }
}

TEST(Corpus, KnownManifestsYieldTheirKnownReferences) {
  if (corpusManifests().empty()) PLENVIK_SKIP(kNoCorpus << corpusDir());
  struct Case {
    const char* file;
    size_t refs;
    int64_t reps;
    size_t drmSchemes;
    size_t at;  // index of `ref` among the references
    const char* ref;
    const char* last;
  };
  const Case cases[] = {
      // Duration mode without timescale: ceil(6158 / 4) = 1540 media segments plus one init, six
      // times.
      {"mpeg-g3-number-width-ts.mpd", 9246, 6, 0, 0,
       "http://cdn2.example.com/SomeMovie/720kbps-init.ts",
       "http://cdn2.example.com/SomeMovie/3400kbps_01540.ts"},
      // The remote period link comes after the first period's 507 references.
      {"mpeg-g11-xlink-period.mpd", 1204, 8, 0, 507,
       "http://origin.test/dir/example_G11_remote.period.xml",
       "http://origin.test/dir/BBB_32k_301.mp4"},
      // A Period root is read as its one period: 3 x (22 + 1) video and 23 + 1 audio references.
      {"mpeg-g11-remote.period.xml", 93, 4, 0, 0,
       "http://origin.test/dir/ED_720_1M_MPEG2_video_init.mp4",
       "http://origin.test/dir/ED_MPEG2_32k_23.mp4"},
      {"mpeg-g8-no-addressing.mpd", 0, 8, 0, 0, nullptr, nullptr},
      // The period link, then each representation's SegmentBase initialization file.
      {"dashif-xlink-valid.mpd", 3, 2, 0, 0,
       "http://ftp-itec.uni-klu.ac.at/dash/conformance/xlink_files/ex01_include.mpd",
       "http://www.example.com/rep-QVGA-HQ/seg-init.mp4"},
      // A Period-level list gives every representation its initialization.
      {"mpeg-g4-segmentlist-multiview.mpd", 38, 6, 0, 3, "http://www.example.com/seg-m-init.mp4",
       "http://www.example.com/seg-m1-C1view-202.mp4"},
      // A template whose expansion is no valid URL passes on as written.
      {"mpeg-g9-live-timeline-time.mpd", 2170, 5, 0, 0, "$Bandwidth%/init.mp4v",
       "http://cdn2.example.com/audio/fr/41472000.mp4a"},
      {"clear-then-encrypted-periods.mpd", 12, 4, 3, 0, "http://origin.test/dir/clear-v-init.mp4",
       "http://origin.test/dir/enc-a-s2.mp4"},
      {"baseurl-nested.mpd", 10, 5, 0, 0, "https://hostname/period/init_video_5000kbps.m4s",
       "https://other/media_audio_320kbps-1.m4s"},
  };
  for (const Case& c : cases) {
    const fs::path file = corpusDir() / c.file;
    xMPD mpd;
    const Status decoded = decodeMpd(testing::readFile(file), mpd);
    ASSERT_OK(decoded) << c.file;
    Findings findings;
    std::vector<std::string> refs;
    ASSERT_OK(enumerateRefs(mpd, manifestURL(file), findings, [&](std::string&& r) {
      refs.push_back(std::move(r));
    })) << c.file;
    EXPECT_EQ(refs.size(), c.refs) << c.file;
    EXPECT_EQ(findings.reps, c.reps) << c.file;
    EXPECT_EQ(findings.drmSchemes.size(), c.drmSchemes) << c.file;
    if (c.ref && refs.size() > c.at) {
      EXPECT_EQ(refs[c.at], c.ref) << c.file;
      EXPECT_EQ(refs.back(), c.last) << c.file;
    }
  }
}

}  // namespace
}  // namespace plenvik
