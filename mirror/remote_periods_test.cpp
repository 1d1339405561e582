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

// Documents that each link many times to the next would grow the copy as the number of links to
// the power of the depth; past the budget of text written in place, links stay links.
TEST(RewriteMpd, LinksPastTheInPlaceBudgetStayLinks) {
  const auto links = [](const std::string& to) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += "<Period xlink:href=\"" + to + "\"/>";
    return out;
  };
  LinkedDocuments linked;
  for (int level = 1; level <= 5; ++level) {
    const std::string url = "https://H/vod/a/d" + std::to_string(level) + ".xml";
    const std::string next = "d" + std::to_string(level + 1) + ".xml";
    linked[url] = {url, level < 5 ? mpd(links(next))
                                  : mpd("<Period><AdaptationSet><Representation>"
                                        "<BaseURL>a.mp4</BaseURL></Representation>"
                                        "</AdaptationSet></Period>")};
  }
  const std::string top = mpd(links("d1.xml"));
  const std::string unbounded = rewriteMpd(kOrigin, top, kTopURL, &linked);
  // Counted at every level of links: the first link's document takes some 150 kB of it.
  constexpr int64_t kBudget = 200'000;
  const std::string saved = rewriteMpd(kOrigin, top, kTopURL, &linked, kMaxListedSegments, kBudget);
  EXPECT_TRUE(wellFormed(saved)) << saved;
  EXPECT_LE(saved.size(), top.size() + kBudget);
  EXPECT_LT(saved.size(), unbounded.size() / 2);
  EXPECT_NE(saved.find("<BaseURL>a.mp4</BaseURL>"), std::string::npos);  // some written in place
  EXPECT_NE(saved.find("xlink:href=\"d"), std::string::npos);            // the rest stay links
}

}  // namespace
}  // namespace plenvik
