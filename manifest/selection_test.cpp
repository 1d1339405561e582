/*
 * Checks the track filters with tables of cases, from parsing and language matching to the choice
 * made in a period. The choice tests share one manifest, kPeriod, and go through chosenIds, which
 * decodes it, builds the presentation, applies the selection and flattens the outcome into one
 * string. Kept ids and refusals can therefore stand in the same column of a table. The expected
 * ids follow the order of the sets and representations in kPeriod, so moving an element there
 * changes the expected strings too.
 */
#include "manifest/selection.h"

#include <gtest/gtest.h>

#include <string>

#include "manifest/decode.h"

namespace plenvik {
namespace {

TEST(TrackFilter, ParsesTheGrammarAndNamesWhatItRefuses) {
  struct Case {
    const char* text;
    const char* error;  // a part of the message; null: parses
  } cases[] = {
      {"all", nullptr},
      {"none", nullptr},
      {"best", nullptr},
      {"height<=300,best", nullptr},
      {" lang=en|deu , role=main ", nullptr},
      {"bandwidth>=2.5M,worst", nullptr},
      {"bandwidth<=500k", nullptr},
      {"codec=avc1,id=1|2", nullptr},
      {"", "an empty choice"},
      {"height<=300,", "an empty condition"},
      {"best,worst", "more than once"},
      {"all,best", "stands alone"},
      {"heigth<=3", "unknown condition 'heigth'"},
      {"height<3", "<=, >= and ="},
      {"height<=tall", "tall is not a number"},
      {"height<=2.5", "2.5 is not a number"},
      {"bandwidth>=fast", "(500k, 2.5M, 800000)"},
      {"lang>=en", "lang takes = only"},
      {"lang=en||de", "an empty lang"},
      {"hd", "is not a condition"},
  };
  for (const Case& c : cases) {
    const Result<TrackFilter> filter = parseTrackFilter(c.text);
    if (!c.error) {
      // An expectation rather than an assertion, so one refused text does not hide the rows after
      // it.
      EXPECT_TRUE(filter.ok()) << c.text << ": " << (filter ? "" : filter.error().text());
      continue;
    }
    // This has to stop the test, because the next statement reads an error that a parsed filter
    // does not have.
    ASSERT_FALSE(filter.ok()) << c.text;
    // Only a part of the message is compared, so its other words can change without touching the
    // table.
    EXPECT_NE(filter.error().text().find(c.error), std::string::npos)
        << c.text << ": " << filter.error().text();
  }
  const TrackFilter filter = *parseTrackFilter("bandwidth>=2.5M,worst");
  // M is a decimal million and the fraction counts: 2.5M is 2.5 times 1,000,000, not a multiple of
  // 1,048,576.
  EXPECT_EQ(filter.conditions.at(0).number, 2'500'000);
  EXPECT_EQ(filter.pick, TrackFilter::Pick::Worst);
  EXPECT_TRUE(parseTrackFilter("all")->keepsAll());
}

// The prefix works one way and by whole subtags: "en" takes "en-US", but "en-US" does not take
// "en", and "en" does not take "enm". Case and "_" for "-" make no difference, and both ISO 639-2
// spellings of a language, "deu" and "ger", meet in "de".
TEST(TrackFilter, LanguagesMatchByPrefixAndByTheirTwoLetterForm) {
  struct Case {
    const char* wanted;
    const char* lang;
    bool match;
  } cases[] = {
      {"en", "en", true},       {"en", "en-US", true},    {"en", "EN_us", true},
      {"eng", "en-GB", true},   {"en", "eng", true},      {"deu", "ger", true},
      {"de", "deu", true},      {"ger", "de-AT", true},   {"en-US", "en", false},
      {"en-US", "en-us", true}, {"en", "es", false},      {"en", "", false},
      {"fr", "fre", true},      {"zh", "chi", true},      {"en", "enm", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(languageMatches(c.wanted, c.lang), c.match) << c.wanted << " ~ " << c.lang;
}

// Three video renditions, audio in English (two bitrates) and German, subtitles in English and
// German, and a trick-play set.
const char* const kPeriod = R"(<MPD><Period id="p0">
  <AdaptationSet contentType="video">
    <Representation id="1" bandwidth="900000" width="640" height="360" codecs="avc1.64001e"/>
    <Representation id="2" bandwidth="500000" width="480" height="270" codecs="avc1.64001e"/>
    <Representation id="3" bandwidth="200000" width="320" height="180" codecs="hvc1.1"/>
  </AdaptationSet>
  <AdaptationSet contentType="video">
    <EssentialProperty schemeIdUri="http://dashif.org/guidelines/trickmode" value="1"/>
    <Representation id="trick" bandwidth="100000" width="320" height="180"/>
  </AdaptationSet>
  <AdaptationSet contentType="audio" lang="en"><Role value="main"/>
    <Representation id="en-hi" bandwidth="128000" codecs="mp4a.40.2"/>
    <Representation id="en-lo" bandwidth="64000" codecs="mp4a.40.2"/>
  </AdaptationSet>
  <AdaptationSet contentType="audio" lang="deu"><Representation id="de" bandwidth="96000" codecs="ec-3"/>
  </AdaptationSet>
  <AdaptationSet contentType="text" lang="en"><Representation id="sub-en"/></AdaptationSet>
  <AdaptationSet contentType="text" lang="de"><Representation id="sub-de"/></AdaptationSet>
</Period></MPD>)";

// The ids kept from kPeriod, separated by single blanks, or "error: " and the message when no
// choice can be made. A choice is indexed like the model, first by set and then by representation,
// which is why the same s and r read both.
std::string chosenIds(const TrackSelection& selection) {
  xMPD mpd;
  EXPECT_FALSE(decodeMpd(kPeriod, mpd));
  const Presentation model = presentationOf(mpd, "http://h/m.mpd");
  const Result<PeriodChoice> choice = choosePeriod(selection, model.periods.at(0), 0);
  if (!choice) return "error: " + choice.error().text();
  std::string ids;
  for (size_t s = 0; s < choice->size(); ++s) {
    for (size_t r = 0; r < (*choice)[s].size(); ++r) {
      if ((*choice)[s][r]) ids += (ids.empty() ? "" : " ") + std::string(model.periods[0].sets[s].representations[r].id());
    }
  }
  return ids;
}

// Conditions apply before the pick: of the video, bandwidth>=500k leaves 900000 and 500000, and
// worst then takes id 2. The trick-play set stays only while video is "all": worst gives id 3 at
// 200000 although "trick" has 100000, and height<=300 leaves "trick" out at height 180. Audio
// picks once per language, so best keeps both en-hi and de.
TEST(TrackSelection, KeepsWhatEachKindsFilterChooses) {
  struct Case {
    const char* video;
    const char* audio;
    const char* text;
    const char* chosen;
  } cases[] = {
      {"all", "all", "all", "1 2 3 trick en-hi en-lo de sub-en sub-de"},
      {"best", "lang=deu", "none", "1 de"},
      {"height<=300", "lang=en", "lang=en", "2 3 en-hi en-lo sub-en"},
      {"worst", "all", "all", "3 en-hi en-lo de sub-en sub-de"},
      {"id=1", "none", "none", "1"},
      {"codec=hvc1", "best", "none", "3 en-hi de"},  // the best of each language
      {"bandwidth>=500k,worst", "worst", "all", "2 en-lo de sub-en sub-de"},
      {"all", "role=main", "all", "1 2 3 trick en-hi en-lo sub-en sub-de"},
      {"height>=2000", "all", "all",
       "error: no video of height>=2000 in period p0: there are 640x360, 480x270, 320x180"},
      {"all", "lang=fr", "all",
       "error: no audio of lang=fr in period p0: there are en 128 kb/s mp4a.40.2, "
       "en 64 kb/s mp4a.40.2, deu 96 kb/s ec-3"},
  };
  for (const Case& c : cases) {
    TrackSelection selection;
    selection.of(TrackKind::Video) = *parseTrackFilter(c.video);
    selection.of(TrackKind::Audio) = *parseTrackFilter(c.audio);
    selection.of(TrackKind::Text) = *parseTrackFilter(c.text);
    EXPECT_EQ(chosenIds(selection), c.chosen) << c.video << " / " << c.audio << " / " << c.text;
  }
}

// kPeriod has no images, so this filter has nothing to choose from and the other kinds stay whole.
// That differs from video height>=2000 above, where the kind exists and nothing of it matches. The
// description names only the kind whose filter is not "all".
TEST(TrackSelection, AKindThePeriodLacksIsNoError) {
  TrackSelection selection;
  selection.of(TrackKind::Image) = *parseTrackFilter("height>=100");
  EXPECT_EQ(chosenIds(selection), "1 2 3 trick en-hi en-lo de sub-en sub-de");
  EXPECT_EQ(selectionText(selection), "image height>=100");
}

}  // namespace
}  // namespace plenvik
