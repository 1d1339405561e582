#include "run/listing_print.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "manifest/decode.h"

namespace plenvik {
namespace {

Listing listingOfText(const std::string& text) {
  xMPD mpd;
  EXPECT_FALSE(decodeMpd(text, mpd));
  return listingOf(presentationOf(mpd, "http://h/m.mpd"), "http://h/m.mpd");
}

const char* const kPresentation = R"(<MPD mediaPresentationDuration="PT1M">
  <Period id="p0">
    <AdaptationSet mimeType="video/mp4" codecs="avc1.64001f">
      <ContentProtection schemeIdUri="urn:uuid:EDEF8BA9-79D6-4ACE-A3C8-27DCD51D21ED"/>
      <SegmentTemplate media="$Number$.m4s" duration="2"/>
      <Representation id="a-representation-whose-id-goes-on-and-on-and-on" bandwidth="2500000"
        width="1920" height="1080" frameRate="30000/1001"
        codecs="avc1.64001f.with.a.very.long.tail.of.parameters"/>
    </AdaptationSet>
    <AdaptationSet lang="de" contentType="audio"><Role value="main"/>
      <Representation id="de" bandwidth="128000"><BaseURL>de.mp4</BaseURL></Representation>
    </AdaptationSet>
  </Period></MPD>)";

TEST(ListingPrint, ATableFitsAHundredColumnsWhateverTheTexts) {
  const std::string text = listingText(listingOfText(kPresentation));
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t columns = 0;
    for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(columns, 100u) << line;
  }
  EXPECT_NE(text.find("1920x1080   29.97"), std::string::npos) << text;
  EXPECT_NE(text.find("a-representation\u2026"), std::string::npos) << text;
  EXPECT_NE(text.find("DRM: Widevine"), std::string::npos) << text;
  EXPECT_NE(text.find("  audio  de  main"), std::string::npos) << text;
  // 2.5 Mb/s for 60 s and 128 kb/s for 60 s.
  EXPECT_NE(text.find("total  2 representations, 31 segments, about 18.8 MB"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace plenvik
