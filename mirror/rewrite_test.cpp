/*
 * Checks that a saved manifest leads a player to the very files the downloads wrote. Some tests
 * compare the output of rewriteMpd with literal text, byte for byte. Others work out two paths and
 * demand that they meet: one resolves the input's reference against the manifest's URL and maps it
 * with localRootRel, the other follows the written reference from the manifest's place in the
 * copy. Several run once as kTopURL and once as kNestedURL, since the right relative text depends
 * on the manifest's own directory. Further tests decode the output, check that it is well-formed,
 * or pass a TrackSelection and look at what is left.
 */
#include "mirror/rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mirror/rewrite_test_support.h"
#include "tests/support/corpus.h"
#include "tests/support/skip.h"
#include "tests/support/temp_dir.h"

namespace plenvik {
namespace {

using namespace copy_test;

namespace fs = std::filesystem;

// The result is worked out on the names alone: shared leading names drop out, each directory name
// left over becomes one "..", and the rest of the target follows. From "external/O/live" to
// "video.mp4" nothing is shared, so three ".." come first.
TEST(PosixRel, LeadsFromDirectoryToTarget) {
  struct Case {
    const char* dir;
    const char* target;
    const char* want;
  };
  // Both sides are cleaned before they are compared: "a/./b//" counts as "a/b", so "a/c" is one
  // step up, "../c", and "a/.." counts as no directory at all, which makes "a/../x" plain "x".
  // Equal paths give ".", except that two empty ones give the empty string.
  const Case cases[] = {
      {"", "a/b", "a/b"},
      {"", "", ""},
      {".", "x", "x"},
      {"a/b", "a/b", "."},
      {"a/b", "", "../.."},
      {"external/O/live", "video.mp4", "../../../video.mp4"},
      {"external/O/live", "external/O/live/index.mpd", "index.mpd"},
      {"a/./b//", "a/c", "../c"},
      {"a/..", "a/../x", "x"},
      {"a", "a/b/c", "b/c"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(posixRel(c.dir, c.target), c.want) << c.dir << " -> " << c.target;
}

// Texts that stand at the manifest's own level: in the top manifest (no directory) and in a
// nested manifest on another host (external/O/live).
TEST(RewriteMpd, WorkedExamples) {
  struct Case {
    // A fragment, not a whole document: mpd() wraps it and both expected texts in the same way
    // before they are compared.
    std::string in;
    std::string top;
    std::string nested;
  };
  const Case cases[] = {
      {"<BaseURL>\n  https://H/vod/a/video.mp4 \t</BaseURL>", "<BaseURL>video.mp4</BaseURL>",
       "<BaseURL>../../../video.mp4</BaseURL>"},
      // A directory keeps its trailing "/", and the manifest's own directory is "./".
      {"<BaseURL>https://H/vod/a/</BaseURL>", "<BaseURL>./</BaseURL>",
       "<BaseURL>../../../</BaseURL>"},
      {"<BaseURL>&#160;https://H/vod/a/video.mp4\xC2\xA0</BaseURL>", "<BaseURL>video.mp4</BaseURL>",
       "<BaseURL>../../../video.mp4</BaseURL>"},
      {"<BaseURL>audio/</BaseURL>", "<BaseURL>audio/</BaseURL>", "<BaseURL>audio/</BaseURL>"},
      {"<BaseURL>HTTPS://H/x/</BaseURL>", "<BaseURL>HTTPS://H/x/</BaseURL>",
       "<BaseURL>HTTPS://H/x/</BaseURL>"},
      {R"(<Period xlink:href="https://O/live/index.mpd"/>)",
       R"(<Period xlink:href="external/O/live/index.mpd"/>)",
       R"(<Period xlink:href="index.mpd"/>)"},
      {R"(<SegmentTemplate media="https://H/vod/a/seg-$Number$.m4s"/>)",
       R"(<SegmentTemplate media="seg-$Number$.m4s"/>)",
       R"(<SegmentTemplate media="../../../seg-$Number$.m4s"/>)"},
      {R"(<SegmentURL sourceURL="http://H/vod/a/init.mp4"/>)",
       R"(<SegmentURL sourceURL="external/H/vod/a/init.mp4"/>)",
       R"(<SegmentURL sourceURL="../../H/vod/a/init.mp4"/>)"},
      {R"(<SegmentURL media="https://O/x.m4s?a=1&amp;b=2"/>)",
       R"(<SegmentURL media="external/O/x.m4s_a=1&amp;b=2"/>)",
       R"(<SegmentURL media="../x.m4s_a=1&amp;b=2"/>)"},
      // Blank or relative values, other spellings and other attributes stay as they are.
      {"<BaseURL> \n </BaseURL><BaseURL></BaseURL>", "<BaseURL> \n </BaseURL><BaseURL></BaseURL>",
       "<BaseURL> \n </BaseURL><BaseURL></BaseURL>"},
      {R"(<X media='https://O/a' media = "https://O/b" media="HTTP://O/c" src="https://O/d"/>)",
       R"(<X media='https://O/a' media = "https://O/b" media="HTTP://O/c" src="https://O/d"/>)",
       R"(<X media='https://O/a' media = "https://O/b" media="HTTP://O/c" src="https://O/d"/>)"},
      {"<mpd:BaseURL>https://O/a/</mpd:BaseURL><BaseURL/><BaseURL><!-- c -->https://O/a/</BaseURL>",
       "<mpd:BaseURL>https://O/a/</mpd:BaseURL><BaseURL/><BaseURL><!-- c -->https://O/a/</BaseURL>",
       "<mpd:BaseURL>https://O/a/</mpd:BaseURL><BaseURL/><BaseURL><!-- c "
       "-->https://O/a/</BaseURL>"},
      // Attributes keep the opening tag; a longer name keeps its prefix; comments are rewritten.
      {R"(<BaseURL serviceLocation="a" byteRange="b">https://O/v/f.mp4</BaseURL>)",
       R"(<BaseURL serviceLocation="a" byteRange="b">external/O/v/f.mp4</BaseURL>)",
       R"(<BaseURL serviceLocation="a" byteRange="b">../v/f.mp4</BaseURL>)"},
      {R"(<X mymedia="https://H/vod/a/x.m4s?t=1"/><!-- href="https://H/vod/a/" -->)",
       R"(<X mymedia="x.m4s"/><!-- href="" -->)",
       R"(<X mymedia="../../../x.m4s"/><!-- href="../../.." -->)"},
  };
  // Whole documents are compared, so a stray change outside the fragment fails as well. The same
  // input must give both results, with only the manifest's URL differing.
  for (const Case& c : cases) {
    EXPECT_EQ(rewriteMpd(kOrigin, mpd(c.in), kTopURL), mpd(c.top)) << c.in;
    EXPECT_EQ(rewriteMpd(kOrigin, mpd(c.in), kNestedURL), mpd(c.nested)) << c.in;
  }
}

// The written text is not compared with a fixed string here. It may take another form as long as
// it leads to the right files, so a change in how directories are spelled passes this test if
// players still arrive.
TEST(RewriteMpd, BaseURLsLeadWhereTheDownloadsWrote) {
  // For each BaseURL: where the downloads store the BaseURL itself (single-file use) and a name
  // resolved against it, and where a player reading the saved manifest looks for them.
  const char* const bases[] = {
      "https://H/vod/a/",
      "https://H/vod/a/video/",
      "https://H/",
      "https://H",
      "https://H/vod/a",
      "https://O/live/",
      "https://O/live/?t=1",
      "https://O",
      "https://O/live",
      "https://O/live/sub",
      "https://H/vod/a/v.mp4",
      "https://H/vod/a/50%25%20off%23/",
      "../../up/",
      "/root/dir/",
  };
  for (const std::string& manifestURL : {kTopURL, kNestedURL}) {
    // The player starts from this place in the copy, not from the URL: for kNestedURL it is
    // external/O/live/index.mpd.
    const std::string manifestLocal = localRootRel(kOrigin, manifestURL);
    for (const std::string base : bases) {
      const std::string out = rewriteMpd(kOrigin, mpd("<BaseURL>" + base + "</BaseURL>"), manifestURL);
      const std::optional<std::string> found = between(out, "<BaseURL>", "</BaseURL>");
      // Must be an ASSERT, since the next line dereferences the result.
      ASSERT_TRUE(found) << base << ": no BaseURL in " << out;
      const std::string& written = *found;
      // An empty BaseURL is refused even where the target is the manifest's own directory; "./" is
      // what stands there.
      EXPECT_NE(written, "") << base;
      // What the downloads resolve names against. The relative bases "../../up/" and "/root/dir/"
      // thus mean another URL for each of the two manifests.
      const std::string absolute = resolveURL(manifestURL, base);
      for (const std::string name : {"seg-1.m4s", "v/seg-2.m4s"}) {
        EXPECT_EQ(playerReaches(manifestLocal, written, name),
                  localRootRel(kOrigin, resolveURL(absolute, name)))
            << manifestURL << " BaseURL " << base << " written " << written << " name " << name;
      }
      // A BaseURL naming a file is itself a download (a single-file representation).
      const std::string path = parseUrl(absolute)->path;
      if (!path.empty() && !path.ends_with('/')) {
        EXPECT_EQ(playerReaches(manifestLocal, written), localRootRel(kOrigin, absolute))
            << manifestURL << " " << base;
      }
    }
  }
}

// Rewriting a template and then filling it in must reach the same file as filling in the input
// template and then downloading. This holds only if the placeholders come through the rewrite
// intact, including the "%" in "$Number%05d$".
TEST(RewriteMpd, TemplatesExpandToTheDownloadedFiles) {
  // What a player does with a template: the few placeholders used here.
  const auto expand = [](std::string t, int number) {
    // "$$" stands for a literal dollar and is set aside as a NUL first, so that it cannot pair up
    // with a neighbouring "$" and be read as a placeholder's delimiter. It is put back last:
    // "$$cost$Number$.m4s" with 7 gives "$cost7.m4s". The string is built by count because a plain
    // "\0" literal would convert to an empty string.
    replaceAll(t, "$$", std::string(1, '\0'));
    char padded[16];
    // 7 becomes "00007". The buffer has room for the longest int, eleven characters with its sign,
    // and the closing NUL.
    std::snprintf(padded, sizeof padded, "%05d", number);
    replaceAll(t, "$Number%05d$", padded);
    replaceAll(t, "$RepresentationID$", "hd");
    replaceAll(t, "$Bandwidth$", "800000");
    replaceAll(t, "$Number$", std::to_string(number));
    replaceAll(t, "$Time$", std::to_string(number * 1000));
    replaceAll(t, std::string(1, '\0'), "$");
    return t;
  };
  const char* const templates[] = {
      "https://H/vod/a/v/seg-$Number%05d$.m4s",
      "https://H/vod/a/$Bandwidth$/t-$Time$.m4s",
      "https://O/live/$RepresentationID$/$Number$.m4s?tok=a$$b&amp;c=%zz",
      "https://O/x/init_$RepresentationID$.mp4",
      "https://O/x/$$cost$Number$.m4s",
      "v/a:b-$Number$.m4s",
      "../../up/$RepresentationID$-$Number$.m4s",
  };
  for (const std::string& manifestURL : {kTopURL, kNestedURL}) {
    const std::string manifestLocal = localRootRel(kOrigin, manifestURL);
    for (const std::string t : templates) {
      // The id and bandwidth must match the values that expand puts in, "hd" and 800000, or the
      // two sides would speak of different files.
      const std::string in = mpd(
          "<Period><AdaptationSet><Representation id=\"hd\" bandwidth=\"800000\">"
          "<SegmentTemplate media=\"" + t + "\"/></Representation></AdaptationSet></Period>");
      const std::string out = rewriteMpd(kOrigin, in, manifestURL);
      const std::optional<std::string> found = between(out, "media=\"", "\"");
      ASSERT_TRUE(found) << t << ": no media in " << out;
      const std::string& written = *found;
      // Order matters: the attribute is XML-decoded first, so that "&amp;" is a single "&", then
      // the placeholders are filled in with number 7, and only then is the URL resolved and mapped
      // to its local path.
      const std::string downloaded =
          localRootRel(kOrigin, resolveURL(manifestURL, expand(xmlDecode(t), 7)));
      // The written template goes through the same decoding and expansion, but is followed from
      // the manifest's place in the copy.
      EXPECT_EQ(playerReaches(manifestLocal, expand(xmlDecode(written), 7)), downloaded)
          << manifestURL << " " << t << " written " << written;
    }
  }
}

// Each of these copies failed a player before: the texts were written relative to the
// manifest's directory, or left alone where they no longer lead to the file.
TEST(RewriteMpd, EveryFileAPlayerReadsWasDownloaded) {
  // 260 bytes, past the 255 that common file systems allow for one name. The cases that use it
  // therefore need shortened names, which a template's pattern can't be relied on to spell.
  const std::string longName(260, 'e');
  struct Case {
    const char* name;
    std::string manifest;
  };
  // Each case puts one kind of reference at a level where its base or its inheritance matters. In
  // the first timeline case, t=10, d=5 and r=2 mean three segments, at 10, 15 and 20, since r
  // counts repeats after the first. In the "COM$Number$" case only numbers 1 to 9 give a Windows
  // device name; from 10 on the name is an ordinary one.
  const Case cases[] = {
      {"absolute URLs below a relative BaseURL chain",
       "<BaseURL>https://H/vod/a/sub/</BaseURL><Period><BaseURL>p/</BaseURL><AdaptationSet>"
       "<Representation id=\"r\"><BaseURL>rep/</BaseURL><SegmentList>"
       "<Initialization sourceURL=\"https://O/x/init.mp4\"/><SegmentURL media=\"https://O/x/1.m4s\"/>"
       "<SegmentURL media=\"2.m4s\"/></SegmentList></Representation>"
       "<Representation id=\"t\"><SegmentTemplate initialization=\"https://O/i/$RepresentationID$.mp4\" "
       "media=\"$RepresentationID$/$Number$.m4s\" duration=\"4\"/></Representation>"
       "</AdaptationSet></Period>"},
      {"a relative name that climbs above the manifest's directory",
       "<Period><AdaptationSet><Representation><SegmentList>"
       "<SegmentURL media=\"../../other/s1.m4s\"/><SegmentURL media=\"/root/s2.m4s\"/>"
       "</SegmentList></Representation></AdaptationSet></Period>"},
      {"a relative template with a query on another host",
       "<Period><BaseURL>https://O/live/</BaseURL><AdaptationSet><Representation id=\"v\">"
       "<SegmentTemplate media=\"$RepresentationID$/seg-$Number$.m4s?tok=1\" duration=\"4\"/>"
       "</Representation></AdaptationSet></Period>"},
      {"names shortened for their length",
       "<Period><BaseURL>https://O/x/</BaseURL><AdaptationSet><SegmentTemplate media=\"" +
           longName + "-$RepresentationID$-$Number$.m4s\" initialization=\"" + longName +
           "-$RepresentationID$.mp4\" duration=\"4\"/><Representation id=\"a\"/>"
           "<Representation id=\"b\"/></AdaptationSet></Period>"},
      {"a timeline template whose names are shortened",
       "<Period><AdaptationSet><SegmentTemplate media=\"" + longName +
           "-$Time$.m4s\"><SegmentTimeline><S t=\"10\" d=\"5\" r=\"2\"/></SegmentTimeline>"
           "</SegmentTemplate><Representation id=\"a\"/></AdaptationSet></Period>"},
      {"alternative BaseURLs: players take the first, the downloads the last",
       "<BaseURL>https://cdn1/a/</BaseURL><BaseURL>https://cdn2/a/</BaseURL><Period>"
       "<AdaptationSet><Representation><BaseURL>v.mp4</BaseURL><BaseURL>w.mp4</BaseURL>"
       "</Representation></AdaptationSet></Period>"},
      {"period-level template shared by representations in other directories",
       "<Period><SegmentTemplate media=\"https://O/m/$RepresentationID$-$Number$.m4s\" "
       "initialization=\"i-$RepresentationID$.mp4\" duration=\"4\"/><AdaptationSet>"
       "<Representation id=\"a\"><BaseURL>one/</BaseURL></Representation>"
       "<Representation id=\"b\"><BaseURL>two/deeper/</BaseURL></Representation>"
       "</AdaptationSet></Period>"},
      {"sanitised characters in names",
       "<Period><AdaptationSet><Representation><SegmentList>"
       "<SegmentURL media=\"a%3Ab%2A.m4s\"/><SegmentURL media=\"dir./x.m4s\"/>"
       "</SegmentList></Representation></AdaptationSet></Period>"},
      {"names no file system holds as written: their names of their own",
       "<Period><AdaptationSet><Representation><SegmentList>"
       "<SegmentURL media=\"caf%E9.m4s\"/><SegmentURL media=\"tab%09.m4s\"/>"
       "<SegmentURL media=\"nul/in.m4s\"/><SegmentURL media=\"CON.m4s\"/>"
       "</SegmentList></Representation></AdaptationSet></Period>"},
      {"a template that names a device for short numbers only",
       "<Period><AdaptationSet><Representation id=\"v\"><SegmentTemplate media=\"COM$Number$.m4s\" "
       "duration=\"4\"/></Representation></AdaptationSet></Period>"},
      {"a representation without an element of its own",
       "<Period><AdaptationSet><SegmentTemplate media=\"" + longName + "$Number$.m4s\" "
       "duration=\"4\"/><Representation id=\"x\"/></AdaptationSet></Period>"},
      {"a period's template whose names are shortened, and a set that reads its own",
       "<Period><SegmentTemplate media=\"" + longName + "-$RepresentationID$-$Number$.m4s\" "
       "duration=\"4\"/><AdaptationSet><Representation id=\"a\"/></AdaptationSet><AdaptationSet>"
       "<SegmentTemplate media=\"s-$Number$.m4s\"/><Representation id=\"b\"/></AdaptationSet>"
       "</Period>"},
      {"one representation's names shortened, another's not, under one template",
       "<Period><AdaptationSet><SegmentTemplate media=\"$RepresentationID$-$Number$.m4s\" "
       "initialization=\"$RepresentationID$.mp4\" timescale=\"2\" duration=\"8\"/>"
       "<Representation id=\"" + longName + "\"/><Representation id=\"b\"/></AdaptationSet>"
       "</Period>"},
      {"a timeline template with shortened names that inherits a duration",
       "<Period><SegmentTemplate duration=\"4\" timescale=\"2\"/><AdaptationSet><SegmentTemplate "
       "timescale=\"10\" media=\"" + longName + "-$Number$.m4s\"><SegmentTimeline><S t=\"0\" "
       "d=\"20\" r=\"2\"/></SegmentTimeline></SegmentTemplate><Representation id=\"a\"/>"
       "<Representation id=\"b\"><SegmentTemplate media=\"b-$Number$.m4s\"/></Representation>"
       "</AdaptationSet></Period>"},
      {"a set's timeline under representations' own templates with shortened names",
       "<Period><AdaptationSet><SegmentTemplate timescale=\"10\"><SegmentTimeline>"
       "<S t=\"0\" d=\"20\" r=\"1\"/></SegmentTimeline></SegmentTemplate>"
       "<Representation id=\"a\"><SegmentTemplate media=\"" + longName + "-a-$Time$.m4s\">"
       "<SegmentTimeline><S t=\"0\" d=\"20\" r=\"1\"/></SegmentTimeline></SegmentTemplate>"
       "</Representation></AdaptationSet></Period>"},
  };
  for (const Case& c : cases) {
    for (const std::string& url : {kTopURL, kNestedURL}) {
      // The label joins the case and the URL, so that a failure tells which of the two places
      // broke.
      expectPlayable(mpd(c.manifest), url, std::string(c.name) + " at " + url);
    }
  }
}

// A representation that still reads the template its set held, once another of the set is written
// out as a list, reads it from its own level: timing and names alike.
TEST(RewriteMpd, ATemplateMovesDownToTheRepresentationsThatStillReadIt) {
  // With 250 characters, even a one-digit number makes the media name 250 + 1 + 1 + 4 = 256 bytes,
  // one past the common limit of 255, while the initialization name has 254. This representation
  // must become a list; "b" has short names and can keep its template.
  const std::string longId(250, 'r');
  const std::string in = mpd(
      "<Period><AdaptationSet><SegmentTemplate "
      "media=\"https://H/vod/a/$RepresentationID$-$Number$.m4s\" "
      "initialization=\"$RepresentationID$.mp4\" timescale=\"2\" duration=\"8\"/>"
      "<Representation id=\"" + longId + "\"/><Representation id=\"b\"></Representation>"
      "</AdaptationSet></Period>");
  xMPD saved;
  // decodeMpd gives a true result on failure, hence ASSERT_FALSE. The decoded tree is examined
  // rather than the text, so the layout of the moved element is not fixed by this test.
  ASSERT_FALSE(decodeMpd(rewriteMpd(kOrigin, in, kTopURL), saved));
  const xAdaptationSet& set = saved.Periods.at(0).AdaptationSets.at(0);
  // Representations inherit from their set, so a template left here would still apply to the one
  // that now has a list.
  EXPECT_FALSE(set.SegmentTemplate);
  EXPECT_TRUE(set.Representations.at(0).SegmentList);
  const std::optional<xSegmentTemplate>& moved = set.Representations.at(1).SegmentTemplate;
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->Media, "$RepresentationID$-$Number$.m4s");
  EXPECT_EQ(moved->Init, "$RepresentationID$.mp4");
  // The timing has to move along with the names: 8 units at 2 per second are segments of four
  // seconds, and without the timescale the same 8 would be read as eight.
  EXPECT_EQ(moved->Timescale, "2");
  EXPECT_EQ(moved->Duration, "8");
}

TEST(RewriteMpd, SavedManifestStaysWellFormed) {
  // On another host the query goes into the file name, so 400 characters of it force the name to
  // be shortened.
  const std::string longSig(400, 'S');
  // In the first input, "%09", "%01", "%FF", "%22" and "%3C" decode to a tab, a control character,
  // a byte that is not UTF-8, a quote and a "<". Copied raw into an attribute, the control
  // character, the stray byte, the quote or the "<" would break the document.
  const std::string inputs[] = {
      mpd("<Period><AdaptationSet><Representation>"
          "<BaseURL>https://O/a%26b%3C%3E/</BaseURL>"
          "<SegmentList><SegmentURL media=\"https://O/v%09w%01%FF/x%22.m4s?q=1&amp;r=%3C&#38;s\"/>"
          "<SegmentURL media=\"https://O/long.m4s?a=1&amp;sig=" +
          longSig + "\"/></SegmentList></Representation></AdaptationSet></Period>"),
      // A decoded U+FFFE is no XML character; a rewrite in a comment must not make "--"; a match
      // inside a single-quoted value is no attribute; the tag does not end at a ">" inside a
      // value; a "%" must not land in an entity value.
      "<M><BaseURL>http://%EF%BF%BE</BaseURL></M>",
      "<M><!--media=\"http:///-%2D\"--></M>",
      "<M><S o='media=\"http://&apos;\"'/></M>",
      "<M><BaseURL a=\">http://\"></BaseURL></M>",
      "<!DOCTYPE M [<!ENTITY e 'media=\"http:// b\"'>]><M/>",
      "<M><BaseURL>http://O/--/</BaseURL><!-- <BaseURL>http://O/a-b-/</BaseURL> --></M>",
  };
  for (const std::string& in : inputs) {
    // Guards the table itself: a malformed input would make the check on the output meaningless.
    ASSERT_TRUE(wellFormed(in)) << in;
    for (const std::string& url : {kTopURL, kNestedURL}) {
      const std::string out = rewriteMpd(kOrigin, in, url);
      EXPECT_TRUE(wellFormed(out)) << in << "\n" << out;
    }
  }
  // This input holds the look-alike attribute inside a single-quoted value. An edit there could
  // leave the text well-formed, so only equality shows that nothing was touched. The index is a
  // position in the table: a new entry goes after it, or the index changes too.
  EXPECT_EQ(rewriteMpd(kOrigin, inputs[3], kTopURL), inputs[3]);
}

// Found by fuzzing: in a text cut short, an element whose end was never read must not be
// removed by its start tag alone.
TEST(RewriteMpd, AnElementWhoseEndIsUnknownStaysWhole) {
  // The text stops inside the SegmentTimeline, so the template and everything around it have start
  // tags but no end tags.
  const std::string cut =
      "<MPD><Period><AdaptationSet><Representation id=\"a\"><SegmentTemplate "
      "media=\"x$Number%3d$.m4s\" duration=\"1\"><SegmentTimeline><S d=\"1\"/>";
  // Input that is not well-formed is no error for rewriteMpd: the text comes back unchanged.
  EXPECT_EQ(rewriteMpd(kOrigin, cut, kTopURL), cut);
}

TEST(RewriteMpd, AChoiceOfTracksLeavesOutWhatItDoesNotKeep) {
  // One element per line, so that the expected text also settles what happens to the indentation
  // and line breaks around a removed element.
  const std::string in =
      "<MPD>\n"
      "  <Period>\n"
      "    <AdaptationSet contentType=\"video\">\n"
      "      <Representation id=\"hi\" bandwidth=\"900\" height=\"720\"/>\n"
      "      <Representation id=\"lo\" bandwidth=\"100\" height=\"180\"><BaseURL>https://H/x</BaseURL></Representation>\n"
      "    </AdaptationSet>\n"
      "    <AdaptationSet contentType=\"text\" lang=\"en\"><Representation id=\"sub\"/></AdaptationSet>\n"
      "    <AdaptationSet contentType=\"audio\"><Representation id=\"a\"/></AdaptationSet>\n"
      "  </Period>\n"
      "</MPD>\n";
  // Audio gets no filter, and a kind without one keeps its tracks. "worst" keeps the 100 bandwidth
  // video, and "none" empties the text set.
  TrackSelection selection;
  selection.of(TrackKind::Video) = *parseTrackFilter("worst");
  selection.of(TrackKind::Text) = *parseTrackFilter("none");
  const std::string out = rewriteMpd(kOrigin, in, kTopURL, nullptr, kMaxListedSegments,
                                     kMaxInPlaceBytes, &selection);
  // The text set goes along with its only representation, and the removed lines leave no blank
  // ones behind. What is kept is still rewritten in the same pass, as the BaseURL "x" shows.
  EXPECT_EQ(out,
            "<MPD>\n"
            "  <Period>\n"
            "    <AdaptationSet contentType=\"video\">\n"
            "      <Representation id=\"lo\" bandwidth=\"100\" height=\"180\"><BaseURL>x</BaseURL></Representation>\n"
            "    </AdaptationSet>\n"
            "    <AdaptationSet contentType=\"audio\"><Representation id=\"a\"/></AdaptationSet>\n"
            "  </Period>\n"
            "</MPD>\n");
  // Without a choice, or with one that keeps all, the text is the whole presentation's.
  const TrackSelection all;
  // A default selection keeps everything, so passing it must equal passing none at all.
  EXPECT_EQ(rewriteMpd(kOrigin, in, kTopURL, nullptr, kMaxListedSegments, kMaxInPlaceBytes, &all),
            rewriteMpd(kOrigin, in, kTopURL));
}

// A representation left out between text ending in "]]" and text starting with ">".
TEST(RewriteMpd, TextAroundALeftOutRepresentationStaysWellFormed) {
  // The first ">" after bandwidth="900"/ ends the tag and the second is text. Taking the
  // representation out would join "]]" to that ">", and XML forbids "]]>" in character data.
  const std::string in =
      "<MPD><Period><AdaptationSet contentType=\"video\">]]<Representation id=\"hi\" "
      "bandwidth=\"900\"/>><Representation id=\"lo\" bandwidth=\"100\"/></AdaptationSet>"
      "</Period></MPD>";
  TrackSelection selection;
  selection.of(TrackKind::Video) = *parseTrackFilter("worst");
  const std::string out = rewriteMpd(kOrigin, in, kTopURL, nullptr, kMaxListedSegments,
                                     kMaxInPlaceBytes, &selection);
  // From here on the name means this variable and hides the helper mpd(), which is why the input
  // is written out in full above.
  xMPD mpd;
  ASSERT_FALSE(decodeMpd(out, mpd)) << out;
  // The ">" that now follows "]]" has to be escaped, although it is text outside the removed
  // element.
  EXPECT_NE(out.find("]]&gt;<Representation id=\"lo\""), std::string::npos) << out;
}

// The real-world manifests: well-formed ones stay so, and every file a player reads from the copy
// was downloaded (remote periods aside: their documents are not at hand here).
TEST(RewriteMpd, CorpusCopiesPlay) {
  const std::vector<fs::path> files = testing::corpusManifests();
  // Without files the loop would check nothing and still pass; skipping makes that visible.
  if (files.empty()) PLENVIK_SKIP(testing::kNoCorpus << testing::corpusDir());
  for (const fs::path& file : files) {
    const std::string in = testing::readFile(file);
    xMPD mpd;
    if (decodeMpd(in, mpd)) continue;  // the truncated one
    // Gives the file a place in the top manifest's directory, so that its relative references
    // resolve on the origin.
    const std::string url = "https://H/vod/a/" + file.filename().string();
    expectPlayable(in, url, file.filename().string(), nullptr, false);
  }
}

}  // namespace
}  // namespace plenvik
