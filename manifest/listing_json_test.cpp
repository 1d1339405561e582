#include "manifest/listing_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

TEST(ListingJson, HasNumbersAsNumbersAndNullForWhatIsNotSaid) {
  const nlohmann::json doc = nlohmann::json::parse(listingJson(listingOfText(kPresentation)));
  const nlohmann::json& sets = doc["periods"][0]["adaptationSets"];
  const nlohmann::json& video = sets[0]["representations"][0];
  EXPECT_EQ(video["bandwidth"], 2500000);
  EXPECT_EQ(video["height"], 1080);
  EXPECT_NEAR(video["frameRate"].get<double>(), 29.97, 0.01);
  EXPECT_EQ(video["segments"], 30);
  EXPECT_EQ(video["estimatedSize"], 18750000);
  EXPECT_EQ(video["drm"][0]["system"], "Widevine");
  EXPECT_EQ(sets[0]["lang"], nullptr);
  const nlohmann::json& audio = sets[1]["representations"][0];
  EXPECT_EQ(sets[1]["kind"], "audio");
  EXPECT_EQ(audio["width"], nullptr);
  EXPECT_EQ(audio["addressing"], "file");
  EXPECT_EQ(doc["totals"]["representations"], 2);
  EXPECT_EQ(doc["duration"], 60.0);
  EXPECT_EQ(doc["live"], false);
}

}  // namespace
}  // namespace plenvik
