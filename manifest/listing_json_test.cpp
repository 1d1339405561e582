#include "manifest/listing_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "manifest/listing_test_support.h"

namespace plenvik {
namespace {

using testing::kListedPresentation;
using testing::listingOfText;

TEST(ListingJson, HasNumbersAsNumbersAndNullForWhatIsNotSaid) {
  const nlohmann::json doc = nlohmann::json::parse(listingJson(listingOfText(kListedPresentation)));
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
