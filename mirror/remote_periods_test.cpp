#include "mirror/remote_periods.h"

#include <gtest/gtest.h>

#include <string>

#include "mirror/rewrite_test_support.h"

namespace plenvik {
namespace {

using namespace copy_test;

TEST(RewriteMpd, RemotePeriodsAreWrittenInPlace) {
  const std::string top =
      mpd("<Period id=\"one\"><AdaptationSet><Representation><BaseURL>a.mp4</BaseURL>"
          "</Representation></AdaptationSet></Period>"
          "<Period id=\"two\" start=\"PT4S\" xlink:href=\"https://O/remote/p2.xml\" "
          "xlink:actuate=\"onRequest\"/>"
          "<Period xlink:href=\"urn:mpeg:dash:resolve-to-zero:2013\"><AdaptationSet>"
          "<Representation><BaseURL>gone.mp4</BaseURL></Representation></AdaptationSet></Period>"
          "<Period xlink:href=\"p3.xml\"/>");
  LinkedDocuments linked;
  // A period document whose names are relative to itself, with a namespace of its own.
  linked["https://O/remote/p2.xml"] = {
      "https://O/remote/p2.xml",
      "<?xml version=\"1.0\"?><Period xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
      "xmlns:cenc=\"urn:mpeg:cenc:2013\" duration=\"PT4S\"><AdaptationSet>"
      "<ContentProtection cenc:default_KID=\"x\"/><Representation id=\"v\">"
      "<SegmentTemplate media=\"v/$Number$.m4s\" initialization=\"v/init.mp4\" duration=\"2\"/>"
      "</Representation></AdaptationSet></Period>"};
  // A whole manifest as a period document, with a root BaseURL of its own.
  linked["https://H/vod/a/p3.xml"] = {
      "https://H/vod/a/p3.xml",
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"><BaseURL>https://O/third/</BaseURL>"
      "<Period id=\"three\"><AdaptationSet><Representation><BaseURL>c.mp4</BaseURL>"
      "</Representation></AdaptationSet></Period></MPD>"};
  expectPlayable(top, kTopURL, "remote periods", &linked);

  const std::string saved = rewriteMpd(kOrigin, top, kTopURL, &linked);
  EXPECT_EQ(saved.find("xlink:href"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("gone.mp4"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("actuate"), std::string::npos) << saved;
  // The link's id and start stand on the period; its own duration and namespaces come along.
  EXPECT_NE(saved.find("<Period xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
                       "xmlns:cenc=\"urn:mpeg:cenc:2013\" duration=\"PT4S\" id=\"two\" "
                       "start=\"PT4S\">"),
            std::string::npos)
      << saved;
  xMPD decoded;
  ASSERT_FALSE(decodeMpd(saved, decoded));
  ASSERT_EQ(decoded.Periods.size(), 3u);
}

}  // namespace
}  // namespace plenvik
