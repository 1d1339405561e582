#include "mirror/rewrite.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace plenvik {
namespace {

namespace fs = std::filesystem;

const std::string kTopURL = "https://H/vod/a/manifest.mpd";
const std::string kNestedURL = "https://O/live/index.mpd";
const BaseOrigin kOrigin = baseOriginOf(kTopURL);

std::string replaceAll(std::string s, std::string_view what, std::string_view with) {
  for (std::size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size()) {
    s.replace(at, what.size(), with);
  }
  return s;
}

std::string xmlDecode(std::string s) {
  s = replaceAll(s, "&lt;", "<");
  s = replaceAll(s, "&gt;", ">");
  s = replaceAll(s, "&quot;", "\"");
  return replaceAll(s, "&amp;", "&");
}

// The text between the first `open` and the next `close`.
std::string between(const std::string& s, std::string_view open, std::string_view close) {
  const std::size_t from = s.find(open);
  if (from == std::string::npos) return "<missing>";
  const std::size_t start = from + open.size();
  return s.substr(start, s.find(close, start) - start);
}

// The local path that a player reaches from the saved manifest at `manifestLocal` when it
// resolves the written reference (and then `name` against the result), the copy being served
// as file:///m/.
std::string playerReaches(const std::string& manifestLocal, const std::string& written,
                          const std::string& name = "") {
  const std::string base = resolveURL("file:///m/" + manifestLocal, xmlDecode(written));
  const std::string target = name.empty() ? base : resolveURL(base, name);
  const std::optional<Url> u = parseUrl(target);
  if (!u || !u->path.starts_with("/m/")) return "<outside: " + target + ">";
  return u->path.substr(3);
}

// What a player does with a template: the few placeholders used here.
std::string expand(std::string t, int number) {
  t = replaceAll(t, "$$", std::string(1, '\0'));
  char padded[16];
  std::snprintf(padded, sizeof padded, "%05d", number);
  t = replaceAll(t, "$Number%05d$", padded);
  t = replaceAll(t, "$Number%d$", std::to_string(number));
  t = replaceAll(t, "$RepresentationID$", "hd");
  t = replaceAll(t, "$Bandwidth$", "800000");
  t = replaceAll(t, "$Number$", std::to_string(number));
  t = replaceAll(t, "$Time$", std::to_string(number * 1000));
  return replaceAll(t, std::string(1, '\0'), "$");
}

bool wellFormed(const std::string& xml) {
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate(nullptr), XML_ParserFree);
  return XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) ==
         XML_STATUS_OK;
}

TEST(PosixRel, LeadsFromDirectoryToTarget) {
  struct Case {
    const char* dir;
    const char* target;
    const char* want;
  };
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

TEST(RewriteMpd, WorkedExamples) {
  struct Case {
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
  for (const Case& c : cases) {
    EXPECT_EQ(rewriteMpd(kOrigin, c.in, kTopURL), c.top) << c.in;
    EXPECT_EQ(rewriteMpd(kOrigin, c.in, kNestedURL), c.nested) << c.in;
  }
}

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
  };
  for (const std::string& manifestURL : {kTopURL, kNestedURL}) {
    const std::string manifestLocal = localRootRel(kOrigin, manifestURL);
    for (const std::string base : bases) {
      const std::string out = rewriteMpd(kOrigin, "<BaseURL>" + base + "</BaseURL>", manifestURL);
      const std::string written = between(out, "<BaseURL>", "</BaseURL>");
      EXPECT_NE(written, "") << base;
      for (const std::string name : {"seg-1.m4s", "v/seg-2.m4s"}) {
        EXPECT_EQ(playerReaches(manifestLocal, written, name),
                  localRootRel(kOrigin, resolveURL(base, name)))
            << manifestURL << " BaseURL " << base << " written " << written << " name " << name;
      }
      // A BaseURL naming a file is itself a download (a single-file representation).
      const std::string path = parseUrl(base)->path;
      if (!path.empty() && !path.ends_with('/')) {
        EXPECT_EQ(playerReaches(manifestLocal, written), localRootRel(kOrigin, base))
            << manifestURL << " " << base;
      }
    }
  }
}

TEST(RewriteMpd, TemplatesExpandToTheDownloadedFiles) {
  const char* const templates[] = {
      "https://H/vod/a/v/seg-$Number%05d$.m4s",
      "https://H/vod/a/$Bandwidth$/t-$Time$.m4s",
      "https://O/live/$RepresentationID$/$Number%d$.m4s?tok=a$$b&amp;c=%zz",
      "https://O/x/init_$RepresentationID$.mp4",
      "https://O/x/$$cost$Number$.m4s",
  };
  for (const std::string& manifestURL : {kTopURL, kNestedURL}) {
    const std::string manifestLocal = localRootRel(kOrigin, manifestURL);
    for (const std::string t : templates) {
      for (const std::string attr : {"media", "initialization"}) {
        const std::string out =
            rewriteMpd(kOrigin, "<SegmentTemplate " + attr + "=\"" + t + "\"/>", manifestURL);
        const std::string written = between(out, attr + "=\"", "\"");
        const std::string downloaded = localRootRel(kOrigin, expand(xmlDecode(t), 7));
        EXPECT_EQ(playerReaches(manifestLocal, expand(written, 7)), downloaded)
            << manifestURL << " " << attr << "=" << t << " written " << written;
      }
    }
  }
}

TEST(RewriteMpd, SavedManifestStaysWellFormed) {
  const std::string longSig(400, 'S');
  const std::string in =
      "<MPD><Period><AdaptationSet><Representation>"
      "<BaseURL>https://O/a%26b%3C%3E/</BaseURL>"
      "<SegmentList><SegmentURL media=\"https://O/v%09w%01%FF/x%22.m4s?q=1&amp;r=%3C&#38;s\"/>"
      "<SegmentURL media=\"https://O/long.m4s?a=1&amp;sig=" +
      longSig +
      "\"/></SegmentList>"
      "</Representation></AdaptationSet></Period></MPD>";
  ASSERT_TRUE(wellFormed(in));
  const std::string out = rewriteMpd(kOrigin, in, kNestedURL);
  EXPECT_TRUE(wellFormed(out)) << out;
  EXPECT_EQ(out.find("https://"), std::string::npos) << out;

  // Each reference still leads to its download, the long one through the same shortened name.
  const std::string manifestLocal = localRootRel(kOrigin, kNestedURL);
  EXPECT_EQ(playerReaches(manifestLocal, between(out, "<BaseURL>", "</BaseURL>"), "s.m4s"),
            localRootRel(kOrigin, "https://O/a%26b%3C%3E/s.m4s"));
  EXPECT_EQ(playerReaches(manifestLocal, between(out, "media=\"", "\"")),
            localRootRel(kOrigin, "https://O/v%09w%01%FF/x%22.m4s?q=1&r=%3C&s"));
  const std::string longRef = between(out.substr(out.find("long")), "", "\"");
  EXPECT_EQ("external/O/" + xmlDecode(longRef),
            localRootRel(kOrigin, "https://O/long.m4s?a=1&sig=" + longSig));
}

TEST(RewriteMpd, CorpusManifestsKeepTheirShape) {
  const fs::path corpus =
      fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "corpus";
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(corpus, ec)) {
    if (entry.path().extension() == ".mpd" || entry.path().extension() == ".xml")
      files.push_back(entry.path());
  }
  if (files.empty()) GTEST_SKIP() << "no corpus at " << corpus;
  std::sort(files.begin(), files.end());

  const RE2 absoluteAttr(
      R"re(((?:media|sourceURL|xlink:href|initialization)|href)="(https?://[^"]*)")re");
  const RE2 absoluteBase(R"(<BaseURL\b[^>]*>\s*https?://)");
  for (const fs::path& file : files) {
    const std::string in = testing::readFile(file);
    const std::string out = rewriteMpd(kOrigin, in, kTopURL);
    EXPECT_EQ(wellFormed(out), wellFormed(in)) << file;
    EXPECT_FALSE(RE2::PartialMatch(out, absoluteAttr)) << file;
    EXPECT_FALSE(RE2::PartialMatch(out, absoluteBase)) << file;
    if (!RE2::PartialMatch(in, absoluteAttr) && !RE2::PartialMatch(in, absoluteBase)) {
      EXPECT_EQ(out, in) << file;
    }
  }
}

}  // namespace
}  // namespace plenvik
