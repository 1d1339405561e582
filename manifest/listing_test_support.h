// What the listing's tests share: a presentation whose texts are long enough to be cut in a
// table, and its listing.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "manifest/decode.h"
#include "manifest/listing.h"

namespace plenvik::testing {

inline Listing listingOfText(const std::string& text) {
  xMPD mpd;
  EXPECT_FALSE(decodeMpd(text, mpd));
  return listingOf(presentationOf(mpd, "http://h/m.mpd"), "http://h/m.mpd");
}

inline constexpr const char* kListedPresentation = R"(<MPD mediaPresentationDuration="PT1M">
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

}  // namespace plenvik::testing
