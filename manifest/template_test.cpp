/*
 * Checks how URL templates turn into segment URLs, by feeding patterns, timelines and durations to
 * the expansion functions and comparing the text that comes out. The first two tests cover
 * placeholder substitution alone. The others run whole templates through expandTemplateRefs, which
 * hands each URL to a callback and charges it to a SegmentBudget. Small builders make the
 * templates, and tails() squeezes the collected URLs into one string so that an expectation fits
 * in a literal. A budget keeps its running total between calls, so table cases get a new one each,
 * while the open-repeat test shares one on purpose.
 */
#include "manifest/template.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/status.h"

namespace plenvik {
namespace {

// The one int64_t value whose magnitude does not fit the type, so negating it to get at its digits
// would overflow. Its case expects the sign and all 19 digits.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(ExpandTemplate, ReplacesPlaceholdersStepByStep) {
  struct Case {
    const char* pattern;
    const char* id;
    const char* bandwidth;
    int64_t number;
    int64_t time;
    std::string want;
  };
  // A width counts the minus sign: -42 under %05d gives -0042, five characters. Zero padding holds
  // even beside a precision, so %05.3d gives 00042, where printf would drop the 0 flag and pad
  // with blanks. A formatted $Bandwidth$ needs a number and takes "abc" as 0, while the plain form
  // puts the text in as it stands. Unknown names, other conversions and unclosed placeholders stay
  // in the output unchanged.
  const Case cases[] = {
      {"seg-$Number%05d$.m4s", "", "", 42, 0, "seg-00042.m4s"},
      {"$Number%5d$", "", "", 42, 0, "   42"},
      {"$Number%d$|$Number$|$Number%05.3d$|$Number%00005d$", "", "", 42, 0, "42|42|00042|00042"},
      {"$Number%05d$", "", "", -42, 0, "-0042"},
      {"$Number%05d$", "", "", kMin, 0, "-9223372036854775808"},
      {"$Time%03d$/$Time$", "", "", 0, 7, "007/7"},
      {"$RepresentationID%05d$", "hd", "", 1, 0, "$RepresentationID%05d$"},
      {"$RepresentationID$/$Bandwidth$", "hd", "800000", 1, 0, "hd/800000"},
      {"$Bandwidth%09d$|$Bandwidth$", "", "abc", 1, 0, "000000000|abc"},
      {"$Bandwidth%09d$", "", "800000", 1, 0, "000800000"},
      {"cost$$5", "", "", 1, 0, "cost$5"},
      {"$$Number$", "", "", 1, 0, "$Number$"},
      // The inner "$$" is an escaped dollar before any placeholder is looked for.
      {"$Number$$Time$", "", "", 1, 2, "$Number$Time$"},
      // Values put in by earlier steps are subject to the later ones, and only to those.
      {"$RepresentationID$", "v$Number$-$Bandwidth$-$Time$", "b$RepresentationID$", 3, 4,
       "v3-b$RepresentationID$-4"},
      {"$RepresentationID$", "a$$b", "", 1, 0, "a$$b"},
      // An unexpanded placeholder's closing dollar may open the next one.
      {"$RepresentationID%d$Number$", "", "", 42, 0, "$RepresentationID%d42"},
      {"$number$ $Number%x$ $Number%-5d$ $Number", "", "", 1, 0,
       "$number$ $Number%x$ $Number%-5d$ $Number"},
      {"$Number%4097d$", "", "", 1, 0, "$Number%4097d$"},
      {"", "id", "1", 1, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expandTemplate(c.pattern, c.id, c.bandwidth, c.number, c.time), c.want) << c.pattern;
  }
  // 4096 is the largest width expanded here; the table above expects 4097 to stay as text. Size
  // and last character are checked instead of a literal of that length.
  const std::string wide = expandTemplate("$Number%04096d$", "", "", 7, 0);
  EXPECT_EQ(wide.size(), 4096u);
  EXPECT_EQ(wide.back(), '7');
}

TEST(ExpandFmtPlaceholders, ExpandsOnlyTheFormattedForms) {
  // A plain $Number$ is left alone here, and so is $RepresentationID%d$, whose value is text. The
  // 5 under %2d is padded with a blank, not a zero.
  EXPECT_EQ(expandFmtPlaceholders(
                "$Number%03d$-$Time%d$-$Bandwidth%2d$-$RepresentationID%d$-$Number$", 42, 9, "5"),
            "042-9- 5-$RepresentationID%d$-$Number$");
}

// Joins the URLs with blanks after cutting the common base off each. A URL with another start is
// kept whole behind a "!", so a wrong prefix fails the comparison visibly. A lone URL equal to the
// base gives an empty string, as an empty list does.
std::string tails(const std::vector<std::string>& urls, std::string_view base) {
  std::string out;
  for (const std::string& u : urls) {
    if (!out.empty()) out += ' ';
    out += u.starts_with(base) ? u.substr(base.size()) : "!" + u;
  }
  return out;
}

// Entries are t, d and r as attribute text, where an empty string stands for one left out. The
// media pattern shows both counters, so {"0", "10", "2"} reads back as 1-0 2-10 3-20.
xSegmentTemplate timelineTemplate(std::vector<xS> entries, std::string startNumber = "") {
  xSegmentTemplate t;
  t.Media = "$Number$-$Time$";
  t.StartNumber = std::move(startNumber);
  xSegmentTimeline& timeline = t.SegmentTimeline.emplace();
  // push_back copies the three texts into packed storage, so the strings in `entries` may die with
  // this function.
  for (const xS& s : entries) timeline.S.push_back(s);
  return t;
}

// Without a timeline the number of segments has to come from the period's length. $Time$ shows
// each start in ticks, so duration 4 reads 0 4 8.
xSegmentTemplate durationTemplate(std::string duration, std::string timescale) {
  xSegmentTemplate t;
  t.Media = "$Time$";
  t.Duration = std::move(duration);
  t.Timescale = std::move(timescale);
  return t;
}

TEST(ExpandTemplateRefs, WalksTimelinesAndCountsDurations) {
  constexpr std::string_view kBase = "http://h/d/";
  // Both helpers take the template by value and return it, so a builder's result can be adjusted
  // inside the table's initializer.
  auto withInit = [](xSegmentTemplate t, std::string init) {
    t.Init = std::move(init);
    return t;
  };
  auto withMedia = [](xSegmentTemplate t, std::string media) {
    t.Media = std::move(media);
    return t;
  };
  struct Case {
    const char* name;
    xSegmentTemplate tpl;
    // With 0, an open repeat in a timeline has no end to run to, and duration mode makes a single
    // segment.
    double periodSeconds;
    const char* want;
  };
  // An open repeat rounds up: from 0 in steps of 2 up to a next t of 7 makes 4 segments, the last
  // one overlapping the next entry. If the next t lies behind, 5 after 9, the count is 0 and no
  // number is used up. In duration mode a tiny remainder is dropped: 8.002 s over 4 s gives 2
  // segments, yet 8.004 s gives 3.
  const Case cases[] = {
      {"timeline", timelineTemplate({{"0", "10", "2"}, {"", "5", ""}}), 0, "1-0 2-10 3-20 4-30"},
      {"t jumps, unconvertible t keeps the running time",
       timelineTemplate({{"", "20", "1"}, {"100", "1", ""}, {"x", "1", ""}}), 0,
       "1-0 2-20 3-100 4-101"},
      {"negative r repeats up to the next t",
       timelineTemplate({{"0", "2", "-1"}, {"7", "1", ""}}), 0, "1-0 2-2 3-4 4-6 5-7"},
      {"negative r repeats up to the period's end", timelineTemplate({{"0", "2", "-1"}}), 6,
       "1-0 2-2 3-4"},
      {"the period's end is a media time in the timescale, from the offset",
       [] {
         // The end is 100 + 7 * 10 = 170 ticks. The 70 ticks from 100 hold 2.33 segments of 30,
         // which rounds up to 3.
         auto t = timelineTemplate({{"100", "30", "-1"}});
         t.Timescale = "10";
         t.PresentationTimeOffset = "100";
         return t;
       }(),
       7, "1-100 2-130 3-160"},
      {"negative r past its end yields nothing", timelineTemplate({{"9", "2", "-1"}, {"5", "1", ""}}),
       0, "1-5"},
      {"negative r with no end yields nothing, nor what follows it",
       timelineTemplate({{"", "10", ""}, {"", "7", "-1"}, {"", "5", ""}}, "5"), 0, "5-0"},
      {"timeline ignores timescale and duration",
       [] {
         // In duration mode a timescale of 0 yields no media at all, as a later case shows. Here
         // the timeline's ticks come out untouched.
         auto t = timelineTemplate({{"", "3", "1"}});
         t.Timescale = "0";
         t.Duration = "9";
         return t;
       }(),
       0, "1-0 2-3"},
      {"init first, numbered 0",
       withInit(timelineTemplate({{"", "3", ""}}, "7"), "init-$Number$-$Time$.mp4"), 0,
       "init-0-0.mp4 7-0"},
      {"empty media gives only init",
       withMedia(withInit(timelineTemplate({{"", "3", ""}}), "i.mp4"), ""), 0, "i.mp4"},
      {"duration 30 s", durationTemplate("4", "1"), 30, "0 4 8 12 16 20 24 28"},
      {"duration 8 s", durationTemplate("4", ""), 8, "0 4"},
      {"duration 8.004 s", durationTemplate("4", "1"), 8.004, "0 4 8"},
      {"duration 8.002 s", durationTemplate("4", "1"), 8.002, "0 4"},
      {"no duration", withMedia(durationTemplate("", "1"), "$Number$-$Time$"), 30, "1-0"},
      {"zero period", withMedia(durationTemplate("4", "1"), "$Number$-$Time$"), 0, "1-0"},
      {"empty timeline falls back to duration",
       [] {
         // The timeline is present but has no entries, so the duration decides: 8 s over 4 s makes
         // two segments.
         auto t = durationTemplate("4", "1");
         t.SegmentTimeline.emplace();
         return t;
       }(),
       8, "0 4"},
      {"timescale 0", withInit(durationTemplate("4", "0"), "i.mp4"), 30, "i.mp4"},
      {"negative timescale", withInit(durationTemplate("4", "-1"), "i.mp4"), 30, "i.mp4"},
      {"infinite period", withInit(durationTemplate("4", "1"), "i.mp4"),
       std::numeric_limits<double>::infinity(), "i.mp4"},
      {"enormous count", withInit(durationTemplate("1", "1000000000000000000"), "i.mp4"), 1e6,
       "i.mp4"},
      {"empty expansion is the base itself",
       withMedia(durationTemplate("", ""), "$RepresentationID$"), 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> urls;
    // Made anew for each case, since what one expansion uses would otherwise count against the
    // next.
    SegmentBudget budget{"http://h/m.mpd", 1000, 0};
    const Status s = expandTemplateRefs(
        c.tpl, "", "1", kBase, [&](std::string&& u) { urls.push_back(std::move(u)); },
        c.periodSeconds, budget);
    ASSERT_OK(s) << c.name;
    EXPECT_EQ(tails(urls, kBase), c.want) << c.name;
  }

  std::vector<std::string> urls;
  SegmentBudget budget{"http://h/m.mpd", 1000, 0};
  // A Status that converts to false means success. Duration 20 at timescale 10 is 2 s, so 60 s
  // holds 30 segments, numbered 1 to 30.
  ASSERT_FALSE(expandTemplateRefs(
      withMedia(durationTemplate("20", "10"), "$Number$"), "", "", kBase,
      [&](std::string&& u) { urls.push_back(std::move(u)); }, 60, budget));
  ASSERT_EQ(urls.size(), 30u);
  EXPECT_EQ(urls.back(), "http://h/d/30");
}

TEST(ExpandTemplateRefs, CountsTheOpenRepeatsItCannotExpand) {
  const auto collect = [](std::string&&) {};
  int64_t open = 0;
  SegmentBudget budget{"http://h/m.mpd", 1000, 0};
  // One plain segment at 0, then a negative repeat from 2 with no entry behind it, so only the
  // period can end it.
  const xSegmentTemplate endless = timelineTemplate({{"0", "2", ""}, {"", "2", "-1"}});
  ASSERT_OK(expandTemplateRefs(viewOf(endless), "", "", "http://h/", collect, 0, budget, &open));
  // This span leaves the repeat without an end too, so `open` rises to 2 and again only the first
  // segment is made.
  ASSERT_OK(expandTemplateRefs(viewOf(endless), "", "", "http://h/", collect,
                               PeriodSpan(60, std::nullopt), budget, &open));
  // An end at 6 closes the repeat: (6 - 2) / 2 = 2 segments join the first, and `open` stays at 2.
  ASSERT_OK(expandTemplateRefs(viewOf(endless), "", "", "http://h/", collect, 6, budget, &open));
  EXPECT_EQ(open, 2);
  EXPECT_EQ(budget.used, 1 + 1 + 3);
}

TEST(ExpandTemplateRefs, RefusesCountsBeyondTheBudgetBeforeProducingThem) {
  struct Case {
    const char* name;
    xSegmentTemplate tpl;
    double periodSeconds;
    const char* count;  // in the error; nullptr: within the budget
  };
  // A repeat count r stands for r + 1 segments, so the largest int64_t gives 9223372036854775808,
  // which only an unsigned count can hold. The running sum is 6 + 5 = 11 against the limit of 10;
  // its first entry is still produced, which is why the loop allows up to 6 URLs. The leading ": "
  // in some expectations pins the start of the number, so a longer one cannot match.
  const Case cases[] = {
      {"hostile repeat count", timelineTemplate({{"", "1", "9223372036854775806"}}), 0,
       "9223372036854775807 exceed"},
      {"largest repeat count", timelineTemplate({{"", "1", "9223372036854775807"}}), 0,
       "9223372036854775808 exceed"},
      {"running sum of entries", timelineTemplate({{"", "1", "5"}, {"", "1", "4"}}), 0,
       "11 exceed the limit of 10"},
      {"timeline at the limit", timelineTemplate({{"", "1", "4"}, {"", "1", "4"}}), 0, nullptr},
      {"duration mode", durationTemplate("1", "1"), 11, "11 exceed the limit of 10"},
      {"duration mode at the limit", durationTemplate("1", "1"), 10, nullptr},
      {"long period", durationTemplate("1", "1"), 1e12, ": 1000000000000 exceed"},
      {"open repeat over a long period", timelineTemplate({{"0", "1", "-1"}}), 1e12,
       ": 1000000000000 exceed"},
  };
  for (const Case& c : cases) {
    size_t produced = 0;
    SegmentBudget budget{"http://h/m.mpd", 10, 0};
    const Status s = expandTemplateRefs(
        c.tpl, "", "", "http://h/", [&](std::string&&) { ++produced; }, c.periodSeconds, budget);
    if (!c.count) {
      EXPECT_OK(s) << c.name;
      // Both cases without an error fill the limit of 10 exactly, so a full budget must still
      // pass.
      EXPECT_EQ(produced, 10u) << c.name;
      continue;
    }
    ASSERT_FAILS(s) << c.name;
    EXPECT_NE(s->text().find("too many segments in http://h/m.mpd: "), std::string::npos)
        << s->text();
    EXPECT_NE(s->text().find(c.count), std::string::npos) << s->text();
    // Whole entries and whole duration-mode runs are refused before any of their URLs is made.
    EXPECT_LE(produced, 6u) << c.name;
  }

  // Long patterns are bounded by the total text they produce as well.
  xSegmentTemplate longNames = durationTemplate("1", "1");
  longNames.Media = std::string(100, 'x') + "$Number$";
  // The count limit of 1000 is far above the 20 segments of this period, so only the byte limit,
  // the last field, can refuse. Nine URLs take 990 bytes, and the tenth, with its two-digit
  // number, would pass 1000.
  SegmentBudget budget{"http://h/m.mpd", 1000, 0, 1000};
  size_t produced = 0;
  const Status s = expandTemplateRefs(
      longNames, "", "", "http://h/", [&](std::string&&) { ++produced; }, 20, budget);
  ASSERT_FAILS(s);
  EXPECT_EQ(s->text(),
            "too many segments in http://h/m.mpd: their URLs exceed the limit of 1000 bytes");
  EXPECT_EQ(produced, 9u);  // 110 bytes each
}

}  // namespace
}  // namespace plenvik
