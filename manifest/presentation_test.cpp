/*
 * Builds presentation models from short MPD texts and checks what readers of the model rely on:
 * the kind of a set, inherited values, the two base URL readings, segment counts and covered
 * seconds. The text goes through decoded() and then presentationOf() with a fixed manifest URL,
 * and the assertions walk down from the periods to the representations. The decoded xMPD stays in
 * a named local while its model is read, because the model points into it. The last test fills
 * period records by hand and needs no decoding.
 */
#include "manifest/presentation.h"

#include <gtest/gtest.h>

#include <string>

#include "manifest/decode.h"

namespace plenvik {
namespace {

// decodeMpd gives a value that tests true on failure, hence EXPECT_FALSE. The expectation does not
// stop the test: on a bad text the failure is logged with that text and the caller goes on with
// whatever was decoded.
xMPD decoded(const std::string& text) {
  xMPD mpd;
  EXPECT_FALSE(decodeMpd(text, mpd)) << text;
  return mpd;
}

TEST(Presentation, TellsKindsAsPlayersDo) {
  struct Case {
    // Placed inside the opening tag. A value that starts with ">" closes that tag itself, adds a
    // child and leaves off the child's last ">".
    const char* set;  // an AdaptationSet's attributes and children
    TrackKind kind;
  } cases[] = {
      {R"(contentType="audio" mimeType="video/mp4")", TrackKind::Audio},  // contentType first
      {R"(mimeType="video/mp4")", TrackKind::Video},
      {R"(mimeType="application/ttml+xml")", TrackKind::Text},
      {R"(mimeType="image/jpeg")", TrackKind::Image},
      {R"(contentType="image")", TrackKind::Image},
      {R"(mimeType="application/mp4" codecs="stpp.ttml.im1t")", TrackKind::Text},
      {R"(mimeType="application/mp4" codecs="wvtt")", TrackKind::Text},
      {R"(codecs="ec-3")", TrackKind::Audio},
      {R"(><Role schemeIdUri="urn:mpeg:dash:role:2011" value="subtitle"/)", TrackKind::Text},
      {R"(mimeType="application/octet-stream")", TrackKind::Other},
      {"", TrackKind::Other},
  };
  for (const Case& c : cases) {
    const std::string set = std::string(c.set);
    // The ">" appended here ends the opening tag for plain attributes, and the child for a value
    // that starts with ">": the Role case becomes <AdaptationSet><Role ... value="subtitle"/>.
    const std::string open = set.starts_with(">") ? "<AdaptationSet" + set + ">"
                                                  : "<AdaptationSet " + set + ">";
    const xMPD mpd = decoded("<MPD><Period>" + open + "<Representation id=\"r\"/></AdaptationSet>"
                             "</Period></MPD>");
    const Presentation model = presentationOf(mpd, "http://h/m.mpd");
    EXPECT_EQ(model.periods.at(0).sets.at(0).kind, c.kind) << c.set;
  }
  // The first representation's codecs tell when the set says nothing.
  const xMPD mpd = decoded(
      R"(<MPD><Period><AdaptationSet><Representation codecs="hvc1.1.6.L93"/></AdaptationSet>)"
      "</Period></MPD>");
  EXPECT_EQ(presentationOf(mpd, "http://h/m.mpd").periods[0].sets[0].kind, TrackKind::Video);
}

TEST(Presentation, GivesEachRepresentationWhatItInheritsAndWhatUsersChooseBy) {
  const xMPD mpd = decoded(R"(<MPD mediaPresentationDuration="PT30S">
    <BaseURL>http://cdn/a/</BaseURL><BaseURL>http://other/b/</BaseURL>
    <Period id="p0"><ContentProtection schemeIdUri="urn:p"/>
      <AdaptationSet mimeType="video/mp4" codecs="avc1.4d401e" width="1" frameRate="25" lang="en">
        <Role schemeIdUri="urn:mpeg:dash:role:2011" value="main"/>
        <EssentialProperty schemeIdUri="http://dashif.org/guidelines/trickmode" value="1"/>
        <ContentProtection schemeIdUri="urn:s"/>
        <SegmentTemplate media="$RepresentationID$/$Number$.m4s" duration="4" timescale="2"/>
        <Representation id="v1" bandwidth="800000" width="640" height="360">
          <BaseURL>v/</BaseURL><ContentProtection schemeIdUri="urn:p"/></Representation>
        <Representation id="v2" bandwidth="x" codecs="avc1.64001f" frameRate="30000/1001"/>
      </AdaptationSet></Period></MPD>)");
  const Presentation model = presentationOf(mpd, "http://h/m.mpd");
  ASSERT_EQ(model.periods.size(), 1u);
  const PeriodModel& period = model.periods[0];
  EXPECT_EQ(period.id(), "p0");
  // The period has no duration of its own, so as the only period it runs to the presentation's
  // end, PT30S.
  EXPECT_EQ(period.length(), 30.0);
  EXPECT_EQ(period.base, "http://other/b/");        // the downloads take the last BaseURL
  EXPECT_EQ(period.playerBase, "http://cdn/a/");    // players the first
  const AdaptationSetModel& set = period.sets.at(0);
  EXPECT_EQ(set.lang, "en");
  ASSERT_EQ(set.roles.size(), 1u);
  EXPECT_EQ(set.roles[0], "main");
  EXPECT_TRUE(set.trickMode);
  const RepresentationModel& v1 = set.representations.at(0);
  EXPECT_EQ(v1.playerBase, "http://cdn/a/v/");
  EXPECT_EQ(v1.player, Addressing::Template);
  EXPECT_EQ(v1.codecs, "avc1.4d401e");  // the set's, which the representation does not override
  EXPECT_EQ(v1.width, 640);
  EXPECT_EQ(v1.height, 360);
  EXPECT_EQ(v1.bandwidth, 800000);
  EXPECT_DOUBLE_EQ(v1.frames(), 25);
  // The representation repeats the period's urn:p, which is listed once; the period's scheme comes
  // before the set's.
  EXPECT_EQ(v1.drm, (std::vector<std::string_view>{"urn:p", "urn:s"}));
  // The template's duration of 4 at timescale 2 makes 2 s segments, and 30 / 2 gives 15.
  EXPECT_EQ(segmentCountOf(period, v1), 15);  // 30 s of 2 s segments
  const RepresentationModel& v2 = set.representations.at(1);
  EXPECT_EQ(v2.codecs, "avc1.64001f");
  // The representation gives no width, so the set's 1 shows through.
  EXPECT_EQ(v2.width, 1);
  EXPECT_EQ(v2.bandwidth, 0);  // not a number: not said
  EXPECT_NEAR(v2.frames(), 29.97, 0.01);
}

TEST(Presentation, CountsSegmentsWithoutExpandingThem) {
  struct Case {
    const char* name;
    // Starts inside the Period tag, so each value brings its own ">", and it leaves the
    // AdaptationSet open for the loop to close.
    const char* period;  // a Period's attributes and its representation's segment information
    // No value means that the count cannot be known, which differs from a count of 0. In the
    // timeline case r="2" makes three segments of 20 ticks and one more has 10: 4 segments, 70
    // ticks at timescale 10, so 7 s although the period lasts 8.
    std::optional<int64_t> count;
    std::optional<double> seconds;
  } cases[] = {
      {"timeline", R"(duration="PT8S"><AdaptationSet><Representation><SegmentTemplate media="m"
         timescale="10"><SegmentTimeline><S t="0" d="20" r="2"/><S d="10"/></SegmentTimeline>
         </SegmentTemplate></Representation>)", 4, 7.0},
      {"open repeat up to the period's end", R"(duration="PT8S"><AdaptationSet><Representation>
         <SegmentTemplate media="m"><SegmentTimeline><S t="0" d="2" r="-1"/></SegmentTimeline>
         </SegmentTemplate></Representation>)", 4, 8.0},
      {"open repeat of an open period", R"(><AdaptationSet><Representation>
         <SegmentTemplate media="m"><SegmentTimeline><S t="0" d="2" r="-1"/></SegmentTimeline>
         </SegmentTemplate></Representation>)", std::nullopt, std::nullopt},
      {"list", R"(duration="PT8S"><AdaptationSet><Representation><SegmentList duration="4">
         <SegmentURL media="a"/><SegmentURL media="b"/></SegmentList></Representation>)", 2, 8.0},
      {"single file", R"(duration="PT8S"><AdaptationSet><Representation><BaseURL>f.mp4</BaseURL>
         </Representation>)", 1, 8.0},
      {"duration without a period length", R"(><AdaptationSet><Representation>
         <SegmentTemplate media="m" duration="2"/></Representation>)", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const xMPD mpd = decoded(std::string("<MPD><Period ") + c.period + "</AdaptationSet></Period></MPD>");
    const Presentation model = presentationOf(mpd, "http://h/m.mpd");
    const PeriodModel& period = model.periods.at(0);
    const RepresentationModel& rep = period.sets.at(0).representations.at(0);
    EXPECT_EQ(segmentCountOf(period, rep), c.count) << c.name;
    EXPECT_EQ(mediaSecondsOf(period, rep), c.seconds) << c.name;
  }
}

TEST(Presentation, ALinkCarriesItsPlaceToTheRemotePeriod) {
  xPeriod link;
  link.ID = "ad";
  link.Start = "PT10S";
  link.Duration = "PT5S";
  xPeriod own;
  // Only the duration is set, so the id and start have to come from the link while PT4S has to
  // survive the link's PT5S.
  own.Duration = "PT4S";
  carryLinkAttributes(link, own);
  EXPECT_EQ(own.ID, "ad");
  EXPECT_EQ(own.Start, "PT10S");
  EXPECT_EQ(own.Duration, "PT4S");  // its own stays
}

}  // namespace
}  // namespace plenvik
