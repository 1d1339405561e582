/*
 * Checks that a live manifest and a hand-written record of captured files turn into a static
 * manifest that decodes. Each test cuts the period's markup out with periodMarkups, pairs it with
 * tracks that name representations by position, and passes both to writeStaticCopy. The result is
 * searched as text where exact spelling matters and decoded where structure matters.
 */
#include "mirror/static_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest/decode.h"

namespace plenvik {
namespace {

// The tests address representations by position: v1 is set 0, rep 0; v2 is set 0, rep 1; a1 is set
// 1, rep 0. Reordering the elements here silently changes what they capture. The template sits on
// the set, so v1 and v2 would inherit it if it were kept.
constexpr std::string_view kLive =
    R"(<?xml version="1.0"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="dynamic" profiles="urn:mpeg:dash:profile:isoff-live:2011"
     availabilityStartTime="2020-01-01T00:00:00Z" publishTime="2020-01-01T01:00:00Z"
     minimumUpdatePeriod="PT2S" timeShiftBufferDepth="PT30S" suggestedPresentationDelay="PT6S" minBufferTime="PT2S">
  <Location>https://cdn.example/live.mpd</Location>
  <ProgramInformation><Title>news</Title></ProgramInformation>
  <Period id="p1" start="PT100S">
    <EventStream schemeIdUri="urn:x" timescale="1"><Event presentationTime="120"/></EventStream>
    <AdaptationSet mimeType="video/mp4" codecs="avc1.64001f">
      <SegmentTemplate media="v/$Time$.m4s" initialization="v/init.mp4" timescale="90000">
        <SegmentTimeline><S t="0" d="180000" r="-1"/></SegmentTimeline>
      </SegmentTemplate>
      <Representation id="v1" bandwidth="1000" width="640"/>
      <Representation id="v2" bandwidth="2000"><BaseURL>hi/</BaseURL></Representation>
    </AdaptationSet>
    <AdaptationSet mimeType="audio/mp4"><Representation id="a1" bandwidth="64"/></AdaptationSet>
  </Period>
  <UTCTiming schemeIdUri="urn:mpeg:dash:utc:http-xsdate:2014" value="https://time.example/"/>
</MPD>)";

TEST(StaticCopy, IsAStaticPresentationOfWhatWasCaptured) {
  const std::vector<std::string_view> markups = periodMarkups(kLive);
  ASSERT_EQ(markups.size(), 1u);
  CapturedPeriod period;
  // periodMarkups returns views into the manifest; the period owns its own copy of the text.
  period.markup = std::string(markups[0]);
  period.id = "p1";
  period.start = 0;
  period.duration = 4;
  CapturedTrack v1;
  v1.set = 0;
  v1.rep = 0;
  v1.timescale = 90000;
  // Equal to the first segment's time, so that file plays at the period's start. In this timescale
  // each segment lasts 180000 / 90000 = 2 s, and two of them fill the period's 4 s.
  v1.presentationTimeOffset = 900000;
  v1.initURL = "https://cdn.example/v/init.mp4";
  v1.segments = {{900000, 180000, "https://cdn.example/v/900000.m4s?tok=1"},
                 {1080000, 180000, "https://cdn.example/v/1080000.m4s?tok=2"}};
  // v2 and a1 have no track. v2 is dropped from a set that stays for v1, while a1 was alone in its
  // set, which goes with it.
  period.tracks = {v1};

  const std::string copy = writeStaticCopy(kLive, {period}, 4);
  // These are plain substring searches over the whole copy, so an element, attribute or value left
  // anywhere fails. PT100S is the period's old start, replaced by the captured one.
  for (const char* gone : {"dynamic", "availabilityStartTime", "publishTime", "minimumUpdatePeriod",
                           "timeShiftBufferDepth", "suggestedPresentationDelay", "Location",
                           "UTCTiming", "EventStream", "SegmentTemplate", "PT100S"}) {
    EXPECT_EQ(copy.find(gone), std::string::npos) << gone << " in\n" << copy;
  }
  // What players read: one period from 0, the captured representation alone with its list; the
  // set that captured nothing is gone; the rest of the document stays as written.
  EXPECT_NE(copy.find("<Title>news</Title>"), std::string::npos);
  EXPECT_NE(copy.find("minBufferTime=\"PT2S\""), std::string::npos);
  // One S per file: dash.js pairs a list's files with S elements, not with segments.
  EXPECT_NE(copy.find(R"(<S t="900000" d="180000"/><S t="1080000" d="180000"/>)"),
            std::string::npos)
      << copy;
  EXPECT_NE(copy.find(R"(v/1080000.m4s?tok=2)"), std::string::npos);
  xMPD mpd;
  // decodeMpd's result tests false on success. The assertion ends the test here, since the lines
  // below index into what was decoded.
  ASSERT_FALSE(decodeMpd(copy, mpd)) << copy;
  EXPECT_EQ(mpd.Type, "static");
  EXPECT_EQ(mpd.MediaPresentationDuration, "PT4.000S");
  ASSERT_EQ(mpd.Periods.size(), 1u);
  EXPECT_EQ(mpd.Periods[0].Start, "PT0.000S");
  ASSERT_EQ(mpd.Periods[0].AdaptationSets.size(), 1u);
  const auto& reps = mpd.Periods[0].AdaptationSets[0].Representations;
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0].ID, "v1");
  ASSERT_TRUE(reps[0].SegmentList);
  EXPECT_EQ(reps[0].SegmentList->PresentationTimeOffset, "900000");
  EXPECT_EQ(reps[0].SegmentList->SegmentURLs.size(), 2u);
  EXPECT_EQ(reps[0].SegmentList->Initialization->SourceURL, "https://cdn.example/v/init.mp4");
}

TEST(StaticCopy, AGapBecomesTwoPeriodsThatFollowEachOther) {
  const std::string markup(periodMarkups(kLive).at(0));
  // Files cover 0 to 4 and 6 to 8, with 4 to 6 missing. The second period starts at 4 on the
  // copy's timeline with offset 6, so media time 6 plays right after the first period and the
  // total is 6 s. The empty init URL writes no Initialization.
  CapturedTrack before{1, 0, false, 1, 0, "", {{0, 2, "https://a/0"}, {2, 2, "https://a/2"}}};
  CapturedTrack after{1, 0, false, 1, 6, "", {{6, 2, "https://a/6"}}};
  const std::string copy =
      writeStaticCopy(kLive, {{markup, "p1", 0, 4, {before}}, {markup, "p1-2", 4, 2, {after}}}, 6);
  xMPD mpd;
  ASSERT_FALSE(decodeMpd(copy, mpd)) << copy;
  ASSERT_EQ(mpd.Periods.size(), 2u);
  EXPECT_EQ(mpd.Periods[1].ID, "p1-2");
  EXPECT_EQ(mpd.Periods[1].Start, "PT4.000S");
  // Index 0 although the track was captured from set 1: the video set has no track here and is
  // left out.
  const auto& rep = mpd.Periods[1].AdaptationSets.at(0).Representations.at(0);
  EXPECT_EQ(rep.ID, "a1");
  EXPECT_EQ(rep.SegmentList->SegmentURLs.at(0).Media, "https://a/6");
}

// Found by fuzzing: text that ends in "]]" before a left-out element, and text after it that
// starts with ">", meet in the copy; as "]]>" no reader would take the document.
TEST(StaticCopy, TextAroundWhatIsLeftOutStaysWellFormed) {
  const std::string live =
      "<MPD type=\"dynamic\">]]<Location>x</Location>><Period>]]<EventStream/>>"
      "<AdaptationSet><Representation id=\"a\"/></AdaptationSet>]"
      "<AdaptationSet><Representation id=\"b\"/></AdaptationSet>]>!</Period></MPD>";
  const std::string markup(periodMarkups(live).at(0));
  const CapturedTrack a{0, 0, false, 1, 0, "", {{0, 1, "https://a/0"}}};
  const std::string copy = writeStaticCopy(live, {{markup, "p", 0, 1, {a}}}, 1);
  xMPD mpd;
  ASSERT_FALSE(decodeMpd(copy, mpd)) << copy;
  // Two brackets come from before the Location and the ">" from after it.
  EXPECT_NE(copy.find("]]&gt;<Period"), std::string::npos) << copy;
  // Here the split is the other way: one bracket stands before the dropped set "b", and "]>!"
  // follows it.
  EXPECT_NE(copy.find("</AdaptationSet>]]&gt;!</Period>"), std::string::npos) << copy;
}

// Found by fuzzing: a reader stops at the root's end, so what follows it (another document, a
// broken one) gives the copy no period.
TEST(StaticCopy, WhatFollowsTheRootIsNoPartOfIt) {
  const std::string live =
      "<MPD type=\"dynamic\"><Period id=\"a\"><AdaptationSet><Representation id=\"v\"/>"
      "</AdaptationSet></Period></MPD>\n<MPD><Period id=\"b\"><AdaptationSet></&x></Period></MPD>";
  // The views point into `live`, which has to outlive them. The second root's period "b" must not
  // be counted.
  const std::vector<std::string_view> markups = periodMarkups(live);
  ASSERT_EQ(markups.size(), 1u);
  const CapturedTrack v{0, 0, false, 1, 0, "", {{0, 1, "https://a/0"}}};
  const std::string copy = writeStaticCopy(live, {{std::string(markups[0]), "a", 0, 1, {v}}}, 1);
  xMPD mpd;
  ASSERT_FALSE(decodeMpd(copy, mpd)) << copy;
  ASSERT_EQ(mpd.Periods.size(), 1u);
  EXPECT_EQ(mpd.Periods[0].ID, "a");
  // The tail is carried over byte for byte, its Period included, because the writer stops
  // rewriting at the first root's end.
  EXPECT_TRUE(copy.ends_with("</MPD>\n<MPD><Period id=\"b\"><AdaptationSet></&x></Period></MPD>"))
      << copy;
}

}  // namespace
}  // namespace plenvik
