/*
 * Checks enumeration end to end: small XML manifests are decoded, enumerated against one fixed
 * manifest URL, and the collected URLs are compared with the expected ones in order. Tables cover
 * the download reading and the player reading; separate tests cover findings that accumulate over
 * calls, the collector for period links, the reference limit and very long segment runs. A last
 * test calls effectiveBase directly. Because order and repeats are part of the expected text, a
 * file named by both readings has to appear twice.
 */
#include "manifest/enumerate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest/decode.h"
#include "tests/support/status.h"

namespace plenvik {
namespace {

constexpr std::string_view kManifestURL = "http://h/d/m.mpd";

struct Enumerated {
  std::vector<std::string> refs;
  Status status;
};

// Decodes and enumerates with the default Download reading. Findings come from the caller, so a
// test can pass the same object twice to see them grow.
Enumerated enumerateText(std::string_view xml, Findings& findings,
                         int64_t maxRefs = kMaxRefsPerManifest) {
  xMPD mpd;
  // A decoding error is returned in the same field as an enumeration error, so a malformed test
  // manifest fails the caller's status check instead of passing as an empty result.
  if (Status s = decodeMpd(xml, mpd)) return {{}, s};
  Enumerated out;
  // The collector appends to out by reference, so references delivered before a limit is hit
  // remain available next to the error.
  out.status = enumerateRefs(
      mpd, kManifestURL, findings, [&](std::string&& r) { out.refs.push_back(std::move(r)); },
      maxRefs);
  return out;
}

// References written relative to http://h/, joined by blanks.
std::string tails(const std::vector<std::string>& refs) {
  std::string out;
  for (const std::string& r : refs) {
    if (!out.empty()) out += ' ';
    out += r.starts_with("http://h/") ? r.substr(9) : r;
  }
  return out;
}

// Each expected string lists the own reading first and then the players' reading where it differs,
// which is why d/s1 or d/v-0 can occur twice in one case.
TEST(EnumerateRefs, FollowsTheBaseCascadeAndTheAddressingPrecedence) {
  struct Case {
    const char* name;
    std::string xml;
    const char* want;
    int64_t reps;
  };
  // A list with the single entry a makes the effective base visible: under cdn2/ the result is
  // d/cdn2/a.
  const std::string list = "<SegmentList><SegmentURL media=\"a\"/></SegmentList>";
  // For the case with timescale 10, the representation's template taken whole has segments of 40 s
  // in a presentation of 8 s, hence one, v-0. Merged, a segment lasts 40 / 10 = 4 s, which gives
  // set-init, v-0 and v-40. For the case with startNumber 5, the whole template has neither a
  // timeline nor a start number and gives m1-0. The merged one starts at 5 and repeats d=2 once,
  // giving m5-0 and m6-2.
  const Case cases[] = {
      {"no periods", "<MPD><BaseURL>x/</BaseURL></MPD>", "", 0},
      {"last non-blank root BaseURL wins",
       "<MPD><BaseURL>cdn1/</BaseURL><BaseURL>cdn2/</BaseURL><BaseURL> "
       "\n\t</BaseURL><Period><AdaptationSet>"
       "<Representation>" +
           list + "</Representation></AdaptationSet></Period></MPD>",
       "d/cdn2/a", 1},
      {"Unicode white space trimmed",
       "<MPD><BaseURL>\u00A0\u3000x/\u2028 "
       "</BaseURL><BaseURL>\u0085\u200A</BaseURL><Period><AdaptationSet>"
       "<Representation>" +
           list + "</Representation></AdaptationSet></Period></MPD>",
       "d/x/a", 1},
      {"cascade over every level",
       "<MPD><BaseURL>http://h/r/</BaseURL><Period><BaseURL>p/</BaseURL><AdaptationSet><BaseURL>/s/"
       "</BaseURL>"
       "<Representation><BaseURL>v/</BaseURL>" +
           list + "</Representation></AdaptationSet></Period></MPD>",
       "s/v/a", 1},
      {"blank representation BaseURL makes one file at the set's base",
       "<MPD><Period><AdaptationSet><BaseURL>s/</BaseURL><Representation><BaseURL> "
       "</BaseURL></Representation>"
       "<Representation/></AdaptationSet></Period></MPD>",
       "d/s/ d/s/", 2},
      {"no addressing and no set or representation BaseURL yields nothing",
       "<MPD><BaseURL>r/</BaseURL><Period><BaseURL>p/</BaseURL><AdaptationSet><Representation/"
       "><Representation/>"
       "</AdaptationSet></Period></MPD>",
       "", 2},
      // A template wins over a list, and players, who prefer a list, read the list too.
      {"an empty representation template is chosen and yields nothing; players read the list",
       "<MPD><Period><AdaptationSet><Representation><SegmentTemplate/>" + list +
           "<BaseURL>f.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>",
       "d/a", 1},
      {"set template wins over representation list",
       "<MPD><Period><AdaptationSet><SegmentTemplate media=\"t$Number$\"/><Representation>" + list +
           "</Representation></AdaptationSet></Period></MPD>",
       "d/t1 d/a", 1},
      // Some players take the nearest template whole (timescale 1, no initialization), others
      // inherit the set's attributes (timescale 10, set-init): both readings are fetched.
      {"representation template read whole and with the set's attributes",
       "<MPD mediaPresentationDuration=\"PT8S\"><Period><AdaptationSet><SegmentTemplate "
       "timescale=\"10\" "
       "initialization=\"set-init\"/><Representation id=\"v\"><SegmentTemplate "
       "media=\"$RepresentationID$-$Time$\" "
       "duration=\"40\"/></Representation></AdaptationSet></Period></MPD>",
       "d/v-0 d/set-init d/v-0 d/v-40", 1},
      {"period level template, set timeline, representation media",
       "<MPD><Period><SegmentTemplate initialization=\"p-init\" startNumber=\"5\"/>"
       "<AdaptationSet><SegmentTemplate><SegmentTimeline><S d=\"2\" r=\"1\"/></SegmentTimeline>"
       "</SegmentTemplate><Representation><SegmentTemplate media=\"m$Number$-$Time$\"/>"
       "</Representation></AdaptationSet></Period></MPD>",
       "d/m1-0 d/p-init d/m5-0 d/m6-2", 1},
      {"initialization of a list at period level; a SegmentBase's own initialization file",
       "<MPD><Period><SegmentList><Initialization sourceURL=\"p-init\"/></SegmentList>"
       "<AdaptationSet><Representation><SegmentList><SegmentURL media=\"s1\"/></SegmentList>"
       "</Representation><Representation><BaseURL>f.mp4</BaseURL><SegmentBase indexRange=\"9-99\">"
       "<Initialization sourceURL=\"f-init.mp4\"/></SegmentBase></Representation>"
       "</AdaptationSet></Period></MPD>",
       "d/s1 d/p-init d/s1 d/f.mp4 d/f.mp4 d/f-init.mp4", 2},
      // The own reading looks at the set and the representation, players inherit across all
      // three levels and prefer a list: the period's template serves only the representation
      // that has nothing of its own, and never overrides a representation's list.
      {"a period template does not override the lists below it",
       "<MPD mediaPresentationDuration=\"PT4S\"><Period><SegmentTemplate "
       "media=\"dub/$RepresentationID$/$Number$\" duration=\"2\"/>"
       "<AdaptationSet><SegmentList duration=\"2\"><Initialization sourceURL=\"a/init\"/>"
       "</SegmentList><Representation id=\"a64\"><SegmentList><SegmentURL media=\"a/1\"/>"
       "</SegmentList></Representation></AdaptationSet>"
       "<AdaptationSet><Representation id=\"de64\"/></AdaptationSet></Period></MPD>",
       "d/a/1 d/a/init d/a/1 d/dub/de64/1 d/dub/de64/2", 2},
      // Players read the period's template below the representation's BaseURL, so that BaseURL
      // is a directory, not a file of its own.
      {"a BaseURL under a period template is a base",
       "<MPD><Period><SegmentTemplate startNumber=\"0\" media=\"sq/$Number$\">"
       "<SegmentTimeline><S d=\"1\"/></SegmentTimeline></SegmentTemplate><AdaptationSet>"
       "<Representation><BaseURL>http://h/0</BaseURL></Representation></AdaptationSet>"
       "</Period></MPD>",
       "sq/0", 1},
      {"set list serves a representation without one, its own list wins",
       "<MPD><Period><AdaptationSet><SegmentList><Initialization sourceURL=\"si\"/><SegmentURL "
       "media=\"s1\"/>"
       "</SegmentList><Representation/><Representation><SegmentList><SegmentURL "
       "media=\"r1\"/><SegmentURL/>"
       "<SegmentURL media=\"\"/><SegmentURL "
       "media=\"r2\"/></SegmentList></Representation></AdaptationSet>"
       "</Period></MPD>",
       "d/si d/s1 d/r1 d/r2 d/si d/r1 d/r2", 2},
      {"byte ranges of the BaseURL file list that file first",
       "<MPD><Period><AdaptationSet><Representation><BaseURL>v.mp4</BaseURL><SegmentList>"
       "<Initialization range=\"0-99\"/><SegmentURL "
       "mediaRange=\"100-199\"/></SegmentList></Representation>"
       "<Representation><BaseURL>w.mp4</BaseURL><SegmentList><SegmentURL media=\"w1\" "
       "mediaRange=\"0-9\"/>"
       "</SegmentList></Representation></AdaptationSet></Period></MPD>",
       "d/v.mp4 d/w1", 2},
      {"period href first, against the root base, then its contents",
       "<MPD xmlns:xlink=\"http://www.w3.org/1999/xlink\"><Period "
       "xlink:href=\"p2.mpd\"><BaseURL>p/</BaseURL>"
       "<AdaptationSet><Representation><SegmentTemplate initialization=\"i\" "
       "media=\"$Time$\"><SegmentTimeline>"
       "<S d=\"2\"/><S d=\"3\"/><S "
       "d=\"4\"/></SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>"
       "</Period></MPD>",
       "d/p2.mpd d/p/i d/p/0 d/p/2 d/p/5", 1},
      {"a period resolved to zero is not fetched",
       "<MPD xmlns:xlink=\"http://www.w3.org/1999/xlink\"><Period "
       "xlink:href=\"urn:mpeg:dash:resolve-to-zero:2013\"/></MPD>",
       "", 0},
      {"periods without a usable duration take the presentation's",
       "<MPD mediaPresentationDuration=\"PT8S\"><Period><AdaptationSet><SegmentTemplate "
       "media=\"a$Number$\" "
       "duration=\"4\"/><Representation/></AdaptationSet></Period><Period "
       "duration=\"PT0S\"><AdaptationSet>"
       "<SegmentTemplate media=\"b$Number$\" "
       "duration=\"4\"/><Representation/></AdaptationSet></Period>"
       "<Period duration=\"-PT10S\"><AdaptationSet><SegmentTemplate media=\"c$Number$\" "
       "duration=\"4\"/>"
       "<Representation/></AdaptationSet></Period><Period "
       "duration=\"abc\"><AdaptationSet><SegmentTemplate "
       "media=\"d$Number$\" duration=\"4\"/><Representation/></AdaptationSet></Period><Period "
       "duration=\"PT4S\">"
       "<AdaptationSet><SegmentTemplate media=\"e$Number$\" "
       "duration=\"4\"/><Representation/></AdaptationSet>"
       "</Period></MPD>",
       "d/a1 d/a2 d/b1 d/b2 d/c1 d/c2 d/d1 d/d2 d/e1", 5},
      {"no duration anywhere gives one segment",
       "<MPD><Period><AdaptationSet><SegmentTemplate media=\"a$Number$\" "
       "duration=\"4\"/><Representation/>"
       "</AdaptationSet></Period></MPD>",
       "d/a1", 1},
  };
  for (const Case& c : cases) {
    // Fresh for each case, because reps is added to and never reset by enumeration.
    Findings findings;
    const Enumerated e = enumerateText(c.xml, findings);
    ASSERT_OK(e.status) << c.name;
    // Compared as one joined string, so a missing, repeated or reordered reference fails the case.
    EXPECT_EQ(tails(e.refs), c.want) << c.name;
    EXPECT_EQ(findings.reps, c.reps) << c.name;
  }
}

// Here the players' reading stands alone, so a file that only the own reading names must be
// absent.
TEST(EnumerateRefs, PlayerReadingTakesTheFirstBaseAndThePlayersAddressing) {
  struct Case {
    const char* name;
    std::string xml;
    const char* want;
  };
  // Under Download the first manifest would give d/cdn2/v.mp4, the second d/t1 before d/a, and the
  // last d/gone.mp4, since that reading drops only the link of a removed period.
  const Case cases[] = {
      {"first non-blank BaseURL of a level",
       "<MPD><BaseURL> </BaseURL><BaseURL>cdn1/</BaseURL><BaseURL>cdn2/</BaseURL><Period>"
       "<AdaptationSet><Representation><BaseURL>v.mp4</BaseURL></Representation>"
       "</AdaptationSet></Period></MPD>",
       "d/cdn1/v.mp4"},
      {"a list before a template",
       "<MPD><Period><AdaptationSet><SegmentTemplate media=\"t$Number$\"/><Representation>"
       "<SegmentList><SegmentURL media=\"a\"/></SegmentList></Representation></AdaptationSet>"
       "</Period></MPD>",
       "d/a"},
      {"a SegmentBase before a list",
       "<MPD><Period><AdaptationSet><SegmentList><SegmentURL media=\"a\"/></SegmentList>"
       "<Representation><BaseURL>f.mp4</BaseURL><SegmentBase/></Representation></AdaptationSet>"
       "</Period></MPD>",
       "d/f.mp4"},
      {"a period resolved to zero is left out whole",
       "<MPD xmlns:xlink=\"http://www.w3.org/1999/xlink\"><Period "
       "xlink:href=\"urn:mpeg:dash:resolve-to-zero:2013\"><AdaptationSet><Representation>"
       "<BaseURL>gone.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>",
       ""},
  };
  for (const Case& c : cases) {
    xMPD mpd;
    // A Status converts to true when it holds an error, so ASSERT_FALSE means that decoding
    // succeeded.
    ASSERT_FALSE(decodeMpd(c.xml, mpd)) << c.name;
    Findings findings;
    std::vector<std::string> refs;
    // enumerateText offers no choice of reading, so this test fills in the options itself.
    EnumerateOptions options;
    options.reading = Reading::Player;
    ASSERT_FALSE(enumerateRefs(
        mpd, kManifestURL, findings, [&](std::string&& r) { refs.push_back(std::move(r)); },
        options));
    EXPECT_EQ(tails(refs), c.want) << c.name;
  }
}

// The manifest has two representations, and enumerating it twice must give 4. The schemes, by
// contrast, must not double, and the one entered beforehand must survive.
TEST(EnumerateRefs, NotesDrmSchemesAndCountsRepresentationsAcrossManifests) {
  const char* xml = R"(<MPD><Period><ContentProtection schemeIdUri="urn:p"/>
    <AdaptationSet><ContentProtection schemeIdUri="urn:p"/><ContentProtection/>
      <Representation><ContentProtection schemeIdUri=" URN:R "/></Representation>
      <Representation/>
    </AdaptationSet></Period></MPD>)";
  Findings findings;
  findings.drmSchemes.insert("urn:earlier");
  ASSERT_OK(enumerateText(xml, findings).status);
  ASSERT_OK(enumerateText(xml, findings).status);
  EXPECT_EQ(findings.reps, 4);
  // The blanks and capitals of " URN:R " are kept, and the ContentProtection without a scheme
  // becomes "(unknown)".
  EXPECT_EQ(findings.drmSchemes,
            (std::set<std::string>{"urn:earlier", "urn:p", "(unknown)", " URN:R "}));
}

// The first period has a link and no contents, the second a media file and no link, so each
// collector must receive exactly one URL.
TEST(EnumerateRefs, HandsPeriodLinksToTheirOwnCollectorWhenGiven) {
  // Remote periods are manifests whatever their names; the caller learns that from the source.
  const char* xml =
      R"(<MPD xmlns:xlink="http://www.w3.org/1999/xlink"><Period xlink:href="remote.period.xml"/>
    <Period><AdaptationSet><Representation><BaseURL>v.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>)";
  xMPD mpd;
  ASSERT_FALSE(decodeMpd(xml, mpd));
  Findings findings;
  std::vector<std::string> media, links;
  // Needs a named Collect, because enumerateRefs takes a pointer to one and uses it throughout the
  // call.
  const Collect toLinks = [&](std::string&& r) { links.push_back(std::move(r)); };
  ASSERT_FALSE(enumerateRefs(
      mpd, kManifestURL, findings, [&](std::string&& r) { media.push_back(std::move(r)); },
      kMaxRefsPerManifest, &toLinks));
  EXPECT_EQ(links, std::vector<std::string>{"http://h/d/remote.period.xml"});
  EXPECT_EQ(media, std::vector<std::string>{"http://h/d/v.mp4"});
}

// Six seconds in segments of 1 s make 6 references for each of the two representations, 12 in
// total. Both readings agree here; were they emitted separately, the count would be 24.
TEST(EnumerateRefs, StopsAManifestThatWouldExceedTheReferenceLimit) {
  const char* xml = R"(<MPD mediaPresentationDuration="PT6S"><Period><AdaptationSet>
    <SegmentTemplate media="$Number$" duration="1"/><Representation/><Representation/>
    </AdaptationSet></Period></MPD>)";
  Findings findings;
  // Reaching the limit exactly is allowed; only going beyond it fails.
  const Enumerated within = enumerateText(xml, findings, 12);
  EXPECT_OK(within.status);
  EXPECT_EQ(within.refs.size(), 12u);
  const Enumerated beyond = enumerateText(xml, findings, 11);
  ASSERT_FAILS(beyond.status);
  EXPECT_EQ(beyond.status->text(),
            "too many segments in http://h/d/m.mpd: 12 exceed the limit of 11");
  // The first representation's 6 references were delivered. The second's 6 would bring the total
  // to 12, over the limit of 11, and are refused as a block, so none of them arrives.
  EXPECT_EQ(beyond.refs.size(), 6u);
}

// The timeline entry stands for 1 + 999999 segments. Numbers start at 0, so the last is 999999,
// padded to seven digits, and its time is 10 + 999999 * 2 = 2000008. The other representation has
// 1000000 s in segments of 1 s, numbered from 1 to 1000000. Together they make two million
// references, within the default limit of ten million.
TEST(EnumerateRefs, EnumeratesAMillionSegmentsPerRepresentation) {
  const char* xml = R"(<MPD mediaPresentationDuration="PT1000000S"><Period><AdaptationSet>
    <Representation id="t"><SegmentTemplate media="$RepresentationID$/$Number%07d$-$Time$.m4s" startNumber="0">
      <SegmentTimeline><S t="10" d="2" r="999999"/></SegmentTimeline></SegmentTemplate></Representation>
    <Representation id="d"><SegmentTemplate media="$RepresentationID$/$Number$.m4s" duration="1"/></Representation>
    </AdaptationSet></Period></MPD>)";
  Findings findings;
  // Keeps a count and the two end points instead of storing two million strings.
  struct Seen {
    size_t count = 0;
    std::string first, last;
  } timeline, duration;
  xMPD mpd;
  ASSERT_FALSE(decodeMpd(xml, mpd));
  ASSERT_FALSE(enumerateRefs(mpd, kManifestURL, findings, [&](std::string&& r) {
    // Whatever lacks the timeline's prefix is counted as the other representation's, so a stray
    // URL would upset that count.
    Seen& s = r.starts_with("http://h/d/t/") ? timeline : duration;
    // The first URL is copied before the next line moves the string away; in the other order first
    // would be taken from a moved-from string.
    if (s.count++ == 0) s.first = r;
    s.last = std::move(r);
  }));
  EXPECT_EQ(timeline.count, 1'000'000u);
  EXPECT_EQ(timeline.first, "http://h/d/t/0000000-10.m4s");
  EXPECT_EQ(timeline.last, "http://h/d/t/0999999-2000008.m4s");
  EXPECT_EQ(duration.count, 1'000'000u);
  EXPECT_EQ(duration.first, "http://h/d/d/1.m4s");
  EXPECT_EQ(duration.last, "http://h/d/d/1000000.m4s");
}

// Covers an empty vector, a vector of blank entries only, and a last entry that looks odd but is
// not blank.
TEST(EffectiveBase, KeepsTheParentWhenEveryBaseIsBlank) {
  EXPECT_EQ(effectiveBase({}, "http://h/d/m.mpd"), "http://h/d/m.mpd");
  EXPECT_EQ(effectiveBase({{" "}, {"\u2003"}}, "http://h/d/m.mpd"), "http://h/d/m.mpd");
  // The single byte C2 is no complete UTF-8 character and so is not trimmed as white space. Being
  // the last non-blank entry, it wins over a/ and is percent-encoded in the result.
  EXPECT_EQ(effectiveBase({{"a/"}, {"\xC2"}}, "http://h/d/m.mpd"),
            "http://h/d/%C2");  // not white space
}

}  // namespace
}  // namespace plenvik
