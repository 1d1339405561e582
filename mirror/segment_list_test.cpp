#include "mirror/segment_list.h"

#include <gtest/gtest.h>

#include <string>

#include "mirror/rewrite_test_support.h"

namespace plenvik {
namespace {

using namespace copy_test;

// Players fill no number or time in an initialization template, and read a width only when it
// is written "%0<width>d": the copy names such files as the downloads named them.
TEST(RewriteMpd, TemplatesPlayersReadDifferentlyAreWrittenAsTheFilesAre) {
  const std::string in =
      mpd("<Period><AdaptationSet><SegmentTemplate initialization=\"https://O/i/$RepresentationID$-"
          "$Number$-$Time%03d$.mp4\" media=\"s-$Number%05d$.m4s\" duration=\"4\"/>"
          "<Representation id=\"a\"/></AdaptationSet><AdaptationSet><Representation id=\"b\">"
          "<SegmentTemplate media=\"t-$Number%3d$.m4s\" duration=\"4\"/></Representation>"
          "</AdaptationSet></Period>");
  const std::string out = rewriteMpd(kOrigin, in, kTopURL);
  EXPECT_NE(out.find("initialization=\"external/O/i/$RepresentationID$-0-000.mp4\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("media=\"s-$Number%05d$.m4s\""), std::string::npos) << out;
  EXPECT_NE(out.find("<SegmentURL media=\"t-%20%201.m4s\"/><SegmentURL media=\"t-%20%202.m4s\"/>"),
            std::string::npos)
      << out;
}

// Templates written out as lists share one budget of listed segments: they spend it in
// document order, so the same manifest always gives the same copy.
TEST(RewriteMpd, ListsSpendTheBudgetInDocumentOrder) {
  std::string reps;
  for (int i = 0; i < 6; ++i) {
    // Two segments each; a width players read otherwise makes each template a list.
    reps += "<Representation id=\"r" + std::to_string(i) + "\"><SegmentTemplate media=\"r" +
            std::to_string(i) + "-$Number%3d$.m4s\" duration=\"4\"/></Representation>";
  }
  const std::string in = mpd("<Period><AdaptationSet>" + reps + "</AdaptationSet></Period>");
  const std::string out = rewriteMpd(kOrigin, in, kTopURL, nullptr, /*maxListedSegments=*/7);
  for (int i = 0; i < 6; ++i) {
    const std::string id = "r" + std::to_string(i);
    const bool listed =
        out.find("<SegmentURL media=\"" + id + "-%20%202.m4s\"/>") != std::string::npos;
    const bool templated = out.find("media=\"" + id + "-$Number%3d$.m4s\"") != std::string::npos;
    EXPECT_EQ(listed, i < 3) << id << "\n" << out;
    EXPECT_EQ(templated, i >= 3) << id << "\n" << out;
  }
}

}  // namespace
}  // namespace plenvik
