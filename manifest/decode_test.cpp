/*
 * Checks decodeMpd and notDashManifest against documents written out in the code or built there.
 * Each test hands over a text and compares what comes back: the fields of an xMPD, a part of an
 * error's text, or the phrase that says what a document is. Status is true when it holds an error,
 * so a successful decode is asserted with ASSERT_FALSE. The table tests name the case in their
 * messages, and the long-document test builds input of several megabytes so that decoding in
 * pieces is exercised. No state is shared between tests.
 */
#include "manifest/decode.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/status.h"

namespace plenvik {
namespace {

// Builds a document whose entities nest nine deep, with `use` as its root element after the
// DOCTYPE. Full expansion of &l9; would give 10^9 copies of "lol", about 3 GB, so a decoder that
// expanded it would run out of time or memory rather than return an error.
std::string billionLaughs(const std::string& use) {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE MPD [\n<!ENTITY l0 \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " \"";
    // Level i names level i-1 ten times, so l1 is 10 copies of "lol", l2 is 100, and the source
    // itself stays under a kilobyte.
    for (int k = 0; k < 10; ++k) doc += "&l" + std::to_string(i - 1) + ";";
    doc += "\">\n";
  }
  return doc + "]>\n" + use;
}

// Errors are matched by a fragment only, so the wording around it may change as long as the line,
// the encoding or the entity is still named.
TEST(DecodeMpd, AcceptsWellFormedUtf8AndRefusesEverythingElse) {
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // nullptr: must decode; else a part of the error text
  };
  // The UTF-16 case passes its length of 10 because the text holds NUL bytes, and a plain C string
  // would end after the "<". A root that is never closed is expected to give the same words as a
  // document without an element. Declared entities are refused where they are used, even inside a
  // skipped element, while a declaration that nothing refers to does no harm.
  const Case cases[] = {
      {"empty body", "", "empty document"},
      {"no element", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n", "no element found"},
      {"mismatched", "<MPD>\n<Period>\n</MPD>", "XML syntax error on line 3"},
      {"unclosed root", "<MPD><Period/>", "no element found"},
      {"bad UTF-8", "<MPD><BaseURL>\xff</BaseURL></MPD>", "not well-formed"},
      {"encoding ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><MPD/>",
       "ISO-8859-1"},
      {"encoding utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><MPD/>", nullptr},
      {"encoding UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MPD/>", nullptr},
      {"version 1.1", "<?xml version=\"1.1\"?><MPD/>", "version 1.1"},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF<MPD/>", nullptr},
      {"UTF-16 document", std::string("\xFF\xFE<\0M\0/\0>\0", 10), "UTF-16"},
      {"predefined and character references",
       "<MPD a=\"&lt;&#65;&#x42;\">&amp;&quot;&apos;&gt;</MPD>", nullptr},
      {"undeclared entity", "<MPD>&nbsp;</MPD>", "entity"},
      {"undeclared entity in attribute", "<MPD a=\"&nbsp;\"/>", "entity"},
      {"declared entity in content", "<!DOCTYPE MPD [<!ENTITY e \"x\">]><MPD>&e;</MPD>", "&e;"},
      {"declared entity in attribute", "<!DOCTYPE MPD [<!ENTITY e \"x\">]><MPD a=\"&e;\"/>", "&e;"},
      {"declared entity in skipped element",
       "<!DOCTYPE MPD [<!ENTITY e \"x\">]><MPD><X>&e;</X></MPD>", "&e;"},
      {"declared entity never used",
       "<!DOCTYPE MPD [<!ENTITY e \"x\">]><MPD a=\"&amp;\">&lt;</MPD>", nullptr},
      {"external entity",
       "<!DOCTYPE MPD [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><MPD>&x;</MPD>", "&x;"},
      {"external subset and undeclared entity",
       "<!DOCTYPE MPD SYSTEM \"http://h/x.dtd\"><MPD>&x;</MPD>", "x"},
      {"entity bomb in content", billionLaughs("<MPD>&l9;</MPD>"), "&l9;"},
      {"entity bomb in attribute", billionLaughs("<MPD a=\"&l9;\"/>"), "XML syntax error"},
      {"bytes after the root are not read", "<MPD/>\n<MPD>\n</Oops> \x01 garbage", nullptr},
      {"undeclared prefixes", "<MPD cenc:default_KID=\"1\"><mpd:Period yt:x=\"2\"/></MPD>",
       nullptr},
  };
  for (const Case& c : cases) {
    // decodeMpd requires a fresh output, so the record is made anew for each case.
    xMPD mpd;
    const Status status = decodeMpd(c.body, mpd);
    if (!c.error) {
      EXPECT_OK(status) << c.name;
    } else if (!status) {
      // An empty status has no text to read, so this branch must come before the one that
      // dereferences it. ADD_FAILURE does not stop the test, and the remaining cases still run.
      ADD_FAILURE() << c.name << ": decoded";
    } else {
      EXPECT_NE(status->text().find(c.error), std::string::npos)
          << c.name << ": " << status->text();
    }
  }
}

// The root is called Foo and sits in a foreign namespace, yet its attributes and children fill the
// MPD record, because only local names count.
TEST(DecodeMpd, ReadsFieldsByLocalNameFromAnyRootInDocumentOrder) {
  const char* doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a root of any name -->
<Foo xmlns="urn:other" xmlns:d="urn:mpeg:dash:schema:mpd:2011" mediaPresentationDuration="PT10S">
  <d:BaseURL>
    http://cdn/a/ </d:BaseURL>
  <Period duration="abc" start="PT1S">
    <SegmentTemplate media="period-level"/>
    <SegmentBase><Initialization sourceURL="period-init"/></SegmentBase>
    <AdaptationSet contentType="video" mimeType="video/mp4">
      <Representation id="r1" other:bandwidth="800" xmlns:other="urn:x">
        <BaseURL>a<!-- c -->b<![CDATA[<c>]]>&amp;<X>not this</X>d</BaseURL>
        <SegmentTemplate media="m1" timescale="10">
          <SegmentTimeline><S t="0" d="5"/><S d="6" r="2"/></SegmentTimeline>
        </SegmentTemplate>
        <ContentProtection schemeIdUri="urn:one"/>
        <SegmentTemplate media="m2"><SegmentTimeline><S d="7"/></SegmentTimeline></SegmentTemplate>
        <baseURL>wrong case</baseURL>
      </Representation>
      <ContentProtection/>
      <Representation id="r2"><SegmentList><Initialization sourceURL="i"/><SegmentURL media="s1"/><SegmentURL/></SegmentList></Representation>
      <BaseURL>set</BaseURL>
    </AdaptationSet>
    <Unknown><AdaptationSet/><BaseURL>skipped</BaseURL></Unknown>
  </Period>
  <Wrapper><Period/></Wrapper>
  <Period/>
</Foo>)";
  xMPD mpd;
  ASSERT_FALSE(decodeMpd(doc, mpd));
  EXPECT_EQ(mpd.MediaPresentationDuration, "PT10S");
  ASSERT_EQ(mpd.BaseURLs.size(), 1u);
  // The text is kept exactly as written, with its line break and blanks, so trimming is left to
  // whoever uses the value.
  EXPECT_EQ(mpd.BaseURLs[0].Text, "\n    http://cdn/a/ ");
  // Only direct children of the root count: the Period inside Wrapper is skipped along with its
  // parent, which leaves the first and the last.
  ASSERT_EQ(mpd.Periods.size(), 2u);
  const xPeriod& p = mpd.Periods[0];
  // Values stay raw strings at this stage, so a duration that is no duration decodes without an
  // error.
  EXPECT_EQ(p.Duration, "abc");
  EXPECT_EQ(p.Start, "PT1S");
  ASSERT_TRUE(p.SegmentTemplate);  // segment information is read at every level that may hold it
  EXPECT_EQ(p.SegmentTemplate->Media, "period-level");
  ASSERT_TRUE(p.SegmentBase && p.SegmentBase->Initialization);
  EXPECT_EQ(p.SegmentBase->Initialization->SourceURL, "period-init");
  // The AdaptationSet inside Unknown must not show up here, since an unknown element is skipped
  // with all its content.
  ASSERT_EQ(p.AdaptationSets.size(), 1u);
  const xAdaptationSet& set = p.AdaptationSets[0];
  EXPECT_EQ(set.ContentType, "video");
  EXPECT_EQ(set.MimeType, "video/mp4");
  // The templates belong to r1 and are not copied up to the set that contains it.
  EXPECT_FALSE(set.SegmentTemplate);
  ASSERT_EQ(set.BaseURLs.size(), 1u);
  EXPECT_EQ(set.BaseURLs[0].Text, "set");
  // An element without attributes still makes a record, with empty fields. The count of one also
  // shows that r1's own ContentProtection stays with r1.
  ASSERT_EQ(set.ContentProtection.size(), 1u);
  EXPECT_EQ(set.ContentProtection[0].SchemeIDURI, "");
  ASSERT_EQ(set.Representations.size(), 2u);

  const xRepresentation& r1 = set.Representations[0];
  EXPECT_EQ(r1.ID, "r1");
  // The attribute is written other:bandwidth; its prefix is ignored and the local name decides.
  EXPECT_EQ(r1.Bandwidth, "800");
  ASSERT_EQ(r1.BaseURLs.size(), 1u);  // "baseURL" differs in case and fills nothing
  // The pieces join in order: "a", then "b" after the comment, "<c>" from the CDATA section, "&"
  // from the reference, and "d" after the skipped X element.
  EXPECT_EQ(r1.BaseURLs[0].Text, "ab<c>&d");
  ASSERT_EQ(r1.ContentProtection.size(), 1u);
  EXPECT_EQ(r1.ContentProtection[0].SchemeIDURI, "urn:one");
  // The second SegmentTemplate merges into the first: later attributes win, lists keep collecting.
  ASSERT_TRUE(r1.SegmentTemplate);
  EXPECT_EQ(r1.SegmentTemplate->Media, "m2");
  // The second template has no timescale, so the value from the first one survives the merge.
  EXPECT_EQ(r1.SegmentTemplate->Timescale, "10");
  ASSERT_TRUE(r1.SegmentTemplate->SegmentTimeline);
  const auto& entries = r1.SegmentTemplate->SegmentTimeline->S;
  // Two entries come from the first template and one from the second. The repeat r="2" is stored,
  // not expanded; expansion would have given five entries.
  ASSERT_EQ(entries.size(), 3u);
  const std::vector<TimelineEntries::Entry> s(entries.begin(), entries.end());
  EXPECT_EQ(s[0].T, "0");
  EXPECT_EQ(s[1].R, "2");
  EXPECT_EQ(s[2].D, "7");

  const xRepresentation& r2 = set.Representations[1];
  ASSERT_TRUE(r2.SegmentList);
  ASSERT_TRUE(r2.SegmentList->Initialization);
  EXPECT_EQ(r2.SegmentList->Initialization->SourceURL, "i");
  // The empty SegmentURL keeps its place in the list, so positions still match the document.
  ASSERT_EQ(r2.SegmentList->SegmentURLs.size(), 2u);
  EXPECT_EQ(r2.SegmentList->SegmentURLs[0].Media, "s1");
  EXPECT_EQ(r2.SegmentList->SegmentURLs[1].Media, "");
}

TEST(DecodeMpd, ReadsWhatUsersTellRepresentationsApartBy) {
  const char* doc = R"(<MPD xmlns="urn:mpeg:dash:schema:mpd:2011"><Period>
    <AdaptationSet lang="en-US" codecs="mp4a.40.2" mimeType="audio/mp4" width="1" height="2"
                   frameRate="25">
      <Role schemeIdUri="urn:mpeg:dash:role:2011" value="main"/>
      <Role value="dub"><Role value="nested, not read"/></Role>
      <Accessibility schemeIdUri="urn:tva" value="2"/>
      <EssentialProperty schemeIdUri="http://dashif.org/guidelines/trickmode" value="1"/>
      <Representation id="a" codecs="ec-3" mimeType="audio/mp4" width="640" height="360"
                      frameRate="30000/1001"/>
    </AdaptationSet></Period></MPD>)";
  xMPD mpd;
  ASSERT_FALSE(decodeMpd(doc, mpd));
  // at() throws on a missing element, which fails the test, where [] would read out of bounds.
  const xAdaptationSet& set = mpd.Periods.at(0).AdaptationSets.at(0);
  EXPECT_EQ(set.Lang, "en-US");
  EXPECT_EQ(set.Codecs, "mp4a.40.2");
  EXPECT_EQ(set.FrameRate, "25");
  // The Role nested inside the second Role is not collected, so there are two and not three.
  ASSERT_EQ(set.Roles.size(), 2u);
  EXPECT_EQ(set.Roles[0].SchemeIDURI, "urn:mpeg:dash:role:2011");
  EXPECT_EQ(set.Roles[0].Value, "main");
  EXPECT_EQ(set.Roles[1].Value, "dub");
  ASSERT_EQ(set.Accessibilities.size(), 1u);
  EXPECT_EQ(set.Accessibilities[0].Value, "2");
  ASSERT_EQ(set.EssentialProperties.size(), 1u);
  EXPECT_EQ(set.EssentialProperties[0].SchemeIDURI, "http://dashif.org/guidelines/trickmode");
  // Set and representation both carry codecs, width, height and frameRate with different values,
  // so a mix-up between the two levels would show here.
  const xRepresentation& rep = set.Representations.at(0);
  EXPECT_EQ(rep.Codecs, "ec-3");
  EXPECT_EQ(rep.MimeType, "audio/mp4");
  EXPECT_EQ(rep.Width, "640");
  EXPECT_EQ(rep.Height, "360");
  EXPECT_EQ(rep.FrameRate, "30000/1001");
}

// Unlike other attributes, href is matched by namespace as well: the prefix must be bound to the
// XLink URI by a declaration on the Period or an ancestor. Anything else leaves XlinkHref empty
// and is no error.
TEST(DecodeMpd, TakesXlinkHrefOnlyFromTheXlinkNamespaceInScope) {
  struct Case {
    const char* name;
    const char* doc;
    const char* href;
  };
  const Case cases[] = {
      {"prefix declared on the root",
       R"(<MPD xmlns:xlink="http://www.w3.org/1999/xlink"><Period xlink:href="p2.mpd"/></MPD>)",
       "p2.mpd"},
      {"any prefix, declared on the period",
       R"(<MPD><Period xmlns:q="http://www.w3.org/1999/xlink" q:href="p2.mpd"/></MPD>)", "p2.mpd"},
      {"unprefixed",
       R"(<MPD xmlns:xlink="http://www.w3.org/1999/xlink"><Period href="p2.mpd"/></MPD>)", ""},
      {"undeclared prefix", R"(<MPD><Period xlink:href="p2.mpd"/></MPD>)", ""},
      {"prefix of another namespace",
       R"(<MPD xmlns:xlink="urn:x"><Period xlink:href="p2.mpd"/></MPD>)", ""},
      {"default namespace does not reach attributes",
       R"(<MPD xmlns="http://www.w3.org/1999/xlink"><Period href="p2.mpd"/></MPD>)", ""},
      {"inner declaration shadows the outer",
       R"(<MPD xmlns:xlink="http://www.w3.org/1999/xlink"><Period xmlns:xlink="urn:x" xlink:href="p2.mpd"/></MPD>)",
       ""},
      {"a default from the DOCTYPE is not written in the document",
       R"(<!DOCTYPE MPD [<!ATTLIST Period xmlns:xlink CDATA "http://www.w3.org/1999/xlink" href CDATA "d.mpd">]>
          <MPD><Period xlink:href="p2.mpd"/></MPD>)",
       ""},
      {"declaration on a sibling is out of scope",
       R"(<MPD><Period xmlns:q="http://www.w3.org/1999/xlink"/><Period q:href="p2.mpd"/></MPD>)",
       ""},
  };
  for (const Case& c : cases) {
    xMPD mpd;
    ASSERT_FALSE(decodeMpd(c.doc, mpd)) << c.name;
    // back() on an empty vector is undefined, so this must stop the test first.
    ASSERT_FALSE(mpd.Periods.empty()) << c.name;
    // The last Period is the one to look at: in the sibling case the first only declares the
    // prefix, and the second tries to use it.
    EXPECT_EQ(mpd.Periods.back().XlinkHref, c.href) << c.name;
  }
}

// A root named Period is not read as if it were the MPD: it becomes the single entry of Periods,
// and its BaseURL lands there and not on the presentation.
TEST(DecodeMpd, ReadsARemotePeriodDocumentAsItsOnePeriod) {
  const char* doc = R"(<Period xmlns="urn:mpeg:dash:schema:mpd:2011" duration="PT110S">
  <BaseURL>media/</BaseURL>
  <AdaptationSet><Representation id="1"/></AdaptationSet>
</Period>)";
  xMPD mpd;
  ASSERT_FALSE(decodeMpd(doc, mpd));
  EXPECT_TRUE(mpd.BaseURLs.empty());
  ASSERT_EQ(mpd.Periods.size(), 1u);
  EXPECT_EQ(mpd.Periods[0].Duration, "PT110S");
  ASSERT_EQ(mpd.Periods[0].BaseURLs.size(), 1u);
  EXPECT_EQ(mpd.Periods[0].BaseURLs[0].Text, "media/");
  ASSERT_EQ(mpd.Periods[0].AdaptationSets.size(), 1u);
}

// A document of several megabytes reaches the parser in pieces: whatever a piece's end cuts
// (a tag, an attribute value, a BaseURL's text), the document decodes as one, an error far down
// is placed on its line, and a declared entity far down is still refused.
TEST(DecodeMpd, ReadsALongDocumentWhereverItsPiecesEnd) {
  // The padding shifts all that follows by a few bytes, so that piece ends fall at different
  // places within the tags and values.
  for (const size_t pad : {0u, 1u, 5u, 9u, 13u}) {
    std::string doc = "<MPD><Period>" + std::string(pad, ' ');
    std::string timeline = "<SegmentTemplate><SegmentTimeline>";
    size_t entries = 0;
    // The limit is 5 * 524288 = 2621440 bytes, and the 300000-byte BaseURL comes on top of that.
    while (doc.size() + timeline.size() < (size_t{5} << 19)) {
      // Numbering t lets the check below find an entry that was lost, doubled or cut, and the line
      // break after each entry is what the expected error line is counted from.
      timeline += "<S t=\"" + std::to_string(entries) + "\" d=\"7\"/>\n";
      ++entries;
    }
    doc += "<BaseURL>" + std::string(300000, 'b') + "</BaseURL><AdaptationSet>" + timeline +
           "</SegmentTimeline></SegmentTemplate><Representation id=\"r\"/></AdaptationSet>" +
           "</Period></MPD>";
    xMPD mpd;
    ASSERT_FALSE(decodeMpd(doc, mpd)) << pad;
    ASSERT_EQ(mpd.Periods.size(), 1u);
    const xPeriod& period = mpd.Periods[0];
    ASSERT_EQ(period.BaseURLs.size(), 1u);
    EXPECT_EQ(period.BaseURLs[0].Text, std::string(300000, 'b'));
    ASSERT_EQ(period.AdaptationSets.size(), 1u);
    const TimelineEntries& s = period.AdaptationSets[0].SegmentTemplate->SegmentTimeline->S;
    ASSERT_EQ(s.size(), entries);
    size_t i = 0;
    for (const TimelineEntries::Entry& e : s) {
      ASSERT_EQ(e.T, std::to_string(i)) << pad;
      ASSERT_EQ(e.D, "7");
      ++i;
    }

    const size_t lines = entries;  // one S a line
    std::string broken = doc;
    // The last end tag of the Period is misspelled, so the fault lies behind the whole timeline.
    broken.replace(broken.rfind("</Period>"), 9, "</Perio>");
    xMPD none;
    const Status failed = decodeMpd(broken, none);
    ASSERT_TRUE(failed);
    // With one line break per entry, the tail of the document stands on line entries + 1. The
    // comma in the pattern keeps a longer number with the same first digits from matching.
    EXPECT_NE(failed->text().find("line " + std::to_string(lines + 1) + ","), std::string::npos)
        << failed->text();

    std::string declared = "<!DOCTYPE MPD [<!ENTITY e \"x\">]>" + doc;
    // The reference goes into the id of the Representation, behind the timeline, while its
    // declaration is at the very start.
    declared.replace(declared.rfind("id=\"r\""), 6, "id=\"&e;\"");
    const Status refused = decodeMpd(declared, none);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->text().find("reference to entity &e;"), std::string::npos) << refused->text();
  }
}

TEST(NotDashManifest, TellsWhatADocumentAskedForAsAManifestIs) {
  struct Case {
    const char* name;
    const char* doc;
    const char* want;  // nullptr: a manifest, or nothing to tell by
  };
  // The ">" inside the quoted entity value must not be taken for the end of the DOCTYPE, and an
  // <html> within an unclosed comment is no root element. JSON gives nothing because it has no
  // element to name.
  const Case cases[] = {
      {"MPD", R"(<?xml version="1.0"?><MPD xmlns="urn:mpeg:dash:schema:mpd:2011"/>)", nullptr},
      {"MPD with a prefix, comments and a BOM",
       "\xEF\xBB\xBF<!-- a -->\n<!DOCTYPE x [<!ENTITY e \">\">]><d:MPD xmlns:d=\"u\">", nullptr},
      {"login page",
       "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8><title>Sign in</title>",
       "is not a DASH manifest: its root element is <html>"},
      {"XML error document", R"(<?xml version="1.0"?><Error><Code>AccessDenied</Code></Error>)",
       "is not a DASH manifest: its root element is <Error>"},
      {"lower-case mpd", "<mpd/>", "is not a DASH manifest: its root element is <mpd>"},
      {"HLS playlist", "#EXTM3U\n#EXT-X-VERSION:3\n", "is an HLS playlist, not a DASH manifest"},
      {"HLS after white space", "\r\n#EXTM3U\n", "is an HLS playlist, not a DASH manifest"},
      {"JSON", R"({"error": "denied"})", nullptr},
      {"unclosed comment", "<!-- <html>", nullptr},
      {"empty", "", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> got = notDashManifest(c.doc);
    if (!c.want) {
      // The message is evaluated only when the expectation fails, that is when `got` holds a
      // value, so dereferencing it there is valid.
      EXPECT_FALSE(got) << c.name << ": " << *got;
    } else {
      EXPECT_EQ(got.value_or("(nothing)"), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace plenvik
