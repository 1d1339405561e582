#include "mirror/layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/paths.h"
#include "platform/text.h"

namespace plenvik {
namespace {

const BaseOrigin kOrigin = baseOriginOf("https://H/vod/a/manifest.mpd");

struct Case {
  std::string in;
  std::string want;
};

TEST(LocalRootRel, WorkedExamples) {
  const Case cases[] = {
      {"https://H/vod/a/manifest.mpd", "manifest.mpd"},
      {"https://H/vod/a/video/seg-1.m4s?token=7", "video/seg-1.m4s"},
      {"https://H/img/logo.png", "img/logo.png"},
      {"https://H/vod/a", "vod/a"},
      {"https://H/vod/a/", ""},
      {"https://H", ""},
      {"http://H/vod/a/x.m4s", "external/H/vod/a/x.m4s"},
      {"https://O:8080/live/seg.m4s?a=1&b=2", "external/O_8080/live/seg.m4s_a=1&b=2"},
      {"https://O/a/b/?x", "external/O/a/b_x"},
      {"https://O/live/seg.m4s?p=/x/y", "external/O/live/seg.m4s_p=/x/y"},
      {"https://O", "external/O"},
      {"https://O/?q=1", "external/O/_q=1"},
      {"https://H/vod/a/clip%3A1%2A.m4s", "clip_1_.m4s"},
      {"https://H/vod/a/dir./name.%20", "dir/name"},
      {"https://H/vod/a/x/../y/./z.m4s", "x/y/z.m4s"},
      {"https://H/vod/a/bad%zz.m4s", "bad%zz.m4s"},
  };
  for (const Case& c : cases) EXPECT_EQ(localRootRel(kOrigin, c.in), c.want) << c.in;
}

TEST(LocalRootRel, EdgeCases) {
  const Case cases[] = {
      // Only the exact scheme and host of the top manifest are the base origin.
      {"https://h/vod/a/x.m4s", "external/h/vod/a/x.m4s"},
      {"https://H:443/vod/a/x.m4s", "external/H_443/vod/a/x.m4s"},
      {"http://[::1]:8080/x.m4s", "external/[__1]_8080/x.m4s"},
      // The same relative name at the root and below the base directory meet.
      {"https://H/x.m4s", "x.m4s"},
      {"https://H/vod/a/external/O/x", "external/O/x"},
      // Escaped dots and slashes are decoded first; dots are dropped, slashes split.
      {"https://H/vod/a/%2e%2e/%2E%2E/x.m4s", "x.m4s"},
      {"https://H/vod/a/v%2Fseg.m4s", "v/seg.m4s"},
      {"https://O/p/x.m4s?.", "external/O/p/x.m4s__"},
      {"https://H/vod/a/.../. /x", "_/_/x"},
      {"https://O/a?b/../../c", "external/O/a_b/c"},
      // A text that does not parse gives its last element, query included.
      {"https://H/vod/a/%zz?x=1", "%zz_x=1"},
      {"https://H/%zz/..", "_"},
      {"", "external/_"},
      // A NUL would cut the path short at the file system; it never reaches a name.
      {"https://H/vod/a/x%00.m4s", "x_.m4s"},
      // Escapes cannot smuggle a separator into the host segment.
      {"https://a%2F..%2F..%2Fetc/x", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(localRootRel(kOrigin, c.in), c.want) << c.in;

  const BaseOrigin none = baseOriginOf("not a url%zz");
  EXPECT_EQ(localRootRel(none, "https://H/vod/a/x.m4s"), "external/H/vod/a/x.m4s");
}

// The mapper remembers a directory's place between calls: every URL in every order it may meet
// them must still map as alone.
TEST(PlaceMapper, MapsEveryUrlAsAloneWhateverCameBefore) {
  const std::string dirs[] = {
      "https://H/vod/a/",  "https://H/vod/a/video/", "https://H/",         "https://H",
      "https://H/vod/",    "https://H/vod/ab/",      "http://H/vod/a/",    "https://O:8080/live/",
      "https://O/",        "https://O",              "https://O/a?b/",     "https://H/vod/a/x/../",
      "https://H/%2e%2e/", "https://H/v%2F/",        "https://H/%zz/",     "https://H/a b/",
      "HTTPS://H/vod/a/",  "https://H/vod/a/#f/",    "file:///tmp/c/",     "mailto:x/",
      "relative/dir/",     "",                       "https://H/vod/a/CON/",
  };
  const std::string names[] = {
      "x.m4s", "seg-2.m4s", "CON.m4s", "nul", "a..", "...", "-~_.", "..", ".", "", "seg%41.m4s",
      "q?x=1", "h#f", "\xc3\xa9.m4s", "a:b", std::string(300, 'n') + ".m4s", "b", "ab", "vod",
  };
  for (const BaseOrigin& origin : {kOrigin, baseOriginOf("https://H/vod/a"), BaseOrigin{}}) {
    PlaceMapper placeOf(origin);
    // Each name right after a plain one in its directory, and after one elsewhere.
    for (const std::string& dir : dirs) {
      for (const std::string& name : names) {
        for (const std::string& before : {dir + "x.m4s", dirs[0] + "x.m4s"}) {
          EXPECT_EQ(placeOf(before), localRootRel(origin, before)) << before;
          const std::string url = dir + name;
          EXPECT_EQ(placeOf(url), localRootRel(origin, url)) << url << " after " << before;
        }
      }
    }
  }
}

TEST(BaseOriginOf, TakesSchemeHostAndCleanedDirectory) {
  struct OriginCase {
    const char* url;
    BaseOrigin want;
  };
  const OriginCase cases[] = {
      {"https://H/vod/a/manifest.mpd", {"https", "H", "/vod/a"}},
      {"HTTP://H:8080//vod/./b/../a//m.mpd?q#f", {"http", "H:8080", "/vod/a"}},
      {"https://H/m.mpd", {"https", "H", ""}},
      {"https://H", {"https", "H", ""}},
      {"https://H/%zz", {"", "", ""}},
  };
  for (const OriginCase& c : cases) {
    const BaseOrigin got = baseOriginOf(c.url);
    EXPECT_EQ(got.scheme, c.want.scheme) << c.url;
    EXPECT_EQ(got.host, c.want.host) << c.url;
    EXPECT_EQ(got.dirPath, c.want.dirPath) << c.url;
  }
}

TEST(SanitizeSeg, MakesOneSafeName) {
  const Case cases[] = {
      {"", "_"},
      {"a\\b:c*d?e\"f<g>h|i\nj\rk", "a_b_c_d_e_f_g_h_i_j_k"},
      {"name. . ", "name"},
      {" .lead", " .lead"},
      {"...", "_"},
      {"a/b", "a/b"},
      {"tab%&;$#[]\xC3\xA9", "tab%&;$#[]\xC3\xA9"},
      {"CONSOLE.m4s", "CONSOLE.m4s"},
      {"com10", "com10"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeSeg(c.in), c.want) << c.in;
}

// Names that some file system cannot hold as they are get a name of their own, the same on
// every platform: what stays readable, "_" for what cannot, and a digest before the first dot.
TEST(SanitizeSeg, NamesNoFileSystemHoldsGetNamesOfTheirOwn) {
  struct OwnCase {
    std::string in;
    std::string stem;  // before "~" and the 16 hex digits of the digest
    std::string tail;  // after them
  };
  const OwnCase cases[] = {
      // Bytes that are not UTF-8 (Latin-1 from an old server, a stray BOM-like pair).
      {"caf\xE9.m4s", "caf_", ".m4s"},
      {"\xFF\xFE.m4s", "__", ".m4s"},
      {"\xC3", "_", ""},
      {"ok\xED\xA0\x80.mp4", "ok___", ".mp4"},  // an encoded surrogate is not UTF-8
      // Control characters, escaped or not.
      {"tab\t.m4s", "tab_", ".m4s"},
      {"bell\x07\x7F", "bell__", ""},
      // Device names, with any extension and in any letter case.
      {"CON.m4s", "CON", ".m4s"},
      {"aux.mp4", "aux", ".mp4"},
      {"com1.txt", "com1", ".txt"},
      {"LPT9", "LPT9", ""},
      {"nul", "nul", ""},
      {"aux.tar.gz", "aux", ".tar.gz"},  // the device word ends at the first dot
      {"PRN .m4s", "PRN ", ".m4s"},
  };
  std::set<std::string> names;
  for (const OwnCase& c : cases) {
    const std::string got = sanitizeSeg(c.in);
    ASSERT_GE(got.size(), c.stem.size() + 17 + c.tail.size()) << got;
    EXPECT_EQ(got.substr(0, c.stem.size()), c.stem) << got;
    const std::string mark = got.substr(c.stem.size(), 17);
    EXPECT_EQ(mark.front(), '~') << got;
    EXPECT_EQ(mark.find_first_not_of("0123456789abcdef", 1), std::string::npos) << got;
    EXPECT_EQ(got.substr(c.stem.size() + 17), c.tail) << got;
    EXPECT_FALSE(isWinDeviceName(got)) << got;
    EXPECT_EQ(sanitizeSeg(got), got) << "a name of its own is a safe name: " << got;
    names.insert(lowerAscii(got));
  }
  EXPECT_EQ(names.size(), std::size(cases));
  // Two names that differ only in the bytes turned into "_" stay apart.
  EXPECT_NE(sanitizeSeg("caf\xE9.m4s"), sanitizeSeg("caf\xE8.m4s"));
  // In every level of a local path, whatever the origin: directories, hosts, the fallback.
  for (const std::string url :
       {"https://H/vod/a/nul/in.m4s", "https://H/vod/a/caf%E9/in.m4s", "https://con/in.m4s",
        "https://H/vod/a/%zz/\x01x"}) {
    const std::string local = localRootRel(kOrigin, url);
    EXPECT_NE(local.find('~'), std::string::npos) << url << " -> " << local;
  }
  // A name too long to keep is both: its own name, then shortened.
  const std::string longName = sanitizeSeg("aux." + std::string(400, 'x') + ".m4s");
  EXPECT_EQ(longName.size(), kMaxNameBytes);
  EXPECT_FALSE(isWinDeviceName(longName));
}

TEST(SanitizeRel, DropsDotPiecesWithoutApplyingThem) {
  const Case cases[] = {
      {"a/../b", "a/b"}, {"//./a//b/", "a/b"}, {"../..", ""}, {"x./y /z", "x/y/z"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeRel(c.in), c.want) << c.in;
}

TEST(SanitizeSeg, ShortensNamesThatWouldNotFit) {
  const std::string sig(600, 'Z');
  const std::string longName = "seg-1.m4s_Expires=1700000000&Signature=" + sig;

  const std::string fitted = sanitizeSeg(longName);
  EXPECT_LE(fitted.size() + 5, 255u);
  EXPECT_EQ(fitted.substr(0, 20), longName.substr(0, 20));
  EXPECT_EQ(sanitizeSeg(fitted), fitted);  // stable when sanitised again
  EXPECT_EQ(sanitizeSeg(longName), fitted);
  EXPECT_NE(sanitizeSeg(longName + "Y"), fitted);
  EXPECT_EQ(sanitizeSeg(std::string(300, 'a') + ".m4s").substr(250 - 4), ".m4s");
  EXPECT_EQ(sanitizeSeg(std::string(kMaxNameBytes, 'a')), std::string(kMaxNameBytes, 'a'));

  // A multi-byte character at the cut is left out whole.
  std::string accents;
  while (accents.size() < 400) accents += "\xC3\xA9";
  const std::string cut = sanitizeSeg("a" + accents);
  const std::size_t tilde = cut.rfind('~');
  ASSERT_NE(tilde, std::string::npos);
  EXPECT_EQ((tilde - 1) % 2, 0u) << "prefix ends inside a character";

  // Signed CDN URLs: every name of the path fits, and different signatures stay apart.
  const std::string a = localRootRel(kOrigin, "https://cdn.example/v/seg-1.m4s?sig=" + sig);
  const std::string b = localRootRel(kOrigin, "https://cdn.example/v/seg-1.m4s?sig=" + sig + "1");
  EXPECT_NE(a, b);
  for (const std::string& path : {a, b}) {
    EXPECT_TRUE(path.starts_with("external/cdn.example/v/seg-1.m4s_sig=ZZZ")) << path;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      EXPECT_LE(end - start, kMaxNameBytes) << path;
      start = end + 1;
    }
  }
  // A long query with "/" levels limits each level, not the whole query.
  const std::string levels =
      localRootRel(kOrigin, "https://O/x?" + std::string(200, 'q') + "/" + std::string(200, 'r'));
  EXPECT_EQ(levels, "external/O/x_" + std::string(200, 'q') + "/" + std::string(200, 'r'));
}

TEST(LocalAbs, JoinsTheOutputDirectory) {
  struct AbsCase {
    const char* outDir;
    const char* url;
    const char* want;
  };
  const AbsCase hostCases[] = {
      {"/srv/mirror", "https://H/vod/a/video/seg-1.m4s?token=7", "/srv/mirror/video/seg-1.m4s"},
      {"out/", "https://H/vod/a/video/seg-1.m4s", "out/video/seg-1.m4s"},
      {".", "https://H/vod/a/video/seg-1.m4s", "video/seg-1.m4s"},
      {"out", "https://H/vod/a/", "out"},
      {"out/", "https://H", "out"},
  };
  for (const AbsCase& c : hostCases) EXPECT_EQ(localAbs(kOrigin, c.outDir, c.url), c.want) << c.url;

  // The Windows form: the local path with backslashes, joined and cleaned by the Windows rules.
  const AbsCase winCases[] = {
      {"D:\\mirror", "https://H/vod/a/video/seg-1.m4s?token=7", "D:\\mirror\\video\\seg-1.m4s"},
      {"out/", "https://H/vod/a/video/seg-1.m4s", "out\\video\\seg-1.m4s"},
      {".", "https://H/vod/a/video/seg-1.m4s", "video\\seg-1.m4s"},
      {"D:\\mirror\\", "https://H/vod/a/", "D:\\mirror"},
  };
  for (const AbsCase& c : winCases) {
    std::string rel = localRootRel(kOrigin, c.url);
    for (char& ch : rel) {
      if (ch == '/') ch = '\\';
    }
    EXPECT_EQ(winJoin(c.outDir, rel), c.want) << c.url;
  }
}

}  // namespace
}  // namespace plenvik

namespace plenvik {
namespace {

OwnNames ownNamesOf(const std::vector<std::string>& urls) {
  const std::vector<std::string_view> views(urls.begin(), urls.end());
  return claimPlaces(baseOriginOf("https://H/vod/a/manifest.mpd"), views).own;
}

TEST(OwnNames, SecondComerOnAPlaceGetsADigestBeforeItsExtension) {
  struct Case {
    const char* name;
    std::vector<std::string> urls;
    std::vector<std::string> moved;  // the references that get names of their own
  };
  const Case cases[] = {
      {"root and base directory", {"https://H/x.m4s", "https://H/vod/a/x.m4s"},
       {"https://H/vod/a/x.m4s"}},
      {"letter case alone", {"https://H/vod/a/A.m4s", "https://H/vod/a/a.m4s"},
       {"https://H/vod/a/a.m4s"}},
      {"letter case beyond ASCII, as NTFS folds it",
       {"https://H/vod/a/%C3%A9.m4s", "https://H/vod/a/%C3%89.m4s", "https://H/vod/a/%CF%89.m4s",
        "https://H/vod/a/%CE%A9.m4s", "https://H/vod/a/e.m4s"},
       {"https://H/vod/a/%C3%89.m4s", "https://H/vod/a/%CE%A9.m4s"}},
      {"a directory differing from a file only in non-ASCII case",
       {"https://H/vod/a/%C3%89/1.m4s", "https://H/vod/a/%C3%A9"}, {"https://H/vod/a/%C3%A9"}},
      {"a file that is a directory of another, whichever comes first",
       {"https://H/vod/a/sq/1/v.m4s", "https://H/vod/a/SQ/1"}, {"https://H/vod/a/SQ/1"}},
      {"the query on the base origin is dropped on purpose",
       {"https://H/vod/a/s.m4s?v=1", "https://H/vod/a/s.m4s?v=2", "https://H/vod/a/s.m4s#t"}, {}},
      {"another host keeps the query in the name: queries that sanitise alike differ",
       {"https://O/s.m4s?a:b", "https://O/s.m4s?a*b"}, {"https://O/s.m4s?a*b"}},
      {"names that differ only in unsafe characters", {"https://H/vod/a/c:1", "https://H/vod/a/c*1"},
       {"https://H/vod/a/c*1"}},
      {"a directory reference has no file", {"https://H/vod/a/", "https://H/vod/a/d/"}, {}},
  };
  for (const Case& c : cases) {
    const OwnNames own = ownNamesOf(c.urls);
    std::vector<std::string> moved;
    for (const std::string& url : c.urls) {
      const auto it = own.find(url);
      if (it == own.end()) continue;
      moved.push_back(url);
      const std::string mapped = localRootRel(baseOriginOf("https://H/vod/a/manifest.mpd"), url);
      const std::string_view ext = mapped.ends_with(".m4s") ? ".m4s" : "";
      // Beside its place, same extension, the digest of 16 hex digits before it.
      const std::string stem = mapped.substr(0, mapped.size() - ext.size());
      EXPECT_TRUE(it->second.starts_with(stem + "~")) << c.name << ": " << it->second;
      EXPECT_TRUE(it->second.ends_with(ext)) << c.name;
      EXPECT_EQ(it->second.size(), mapped.size() + 17) << c.name;
    }
    EXPECT_EQ(moved, c.moved) << c.name;
  }
}

// A long list is mapped in parts on several threads: references that meet across parts are
// found as within one, and the places that are no file are named by their index.
TEST(OwnNames, ALongListClaimsAsAShortOneDoes) {
  const std::vector<std::vector<std::string>> cases = {
      {"https://H/vod/a/A.m4s", "https://H/vod/a/a.m4s"},
      {"https://H/vod/a/sq/1/v.m4s", "https://H/vod/a/SQ/1"},
      {"https://H/vod/a/s.m4s?v=1", "https://H/vod/a/s.m4s?v=2"},
      {"https://H/vod/a/", "https://H/vod/a/c:1", "https://H/vod/a/d/", "https://H/vod/a/c*1"},
  };
  const BaseOrigin origin = baseOriginOf("https://H/vod/a/manifest.mpd");
  constexpr size_t kFillers = 200000;
  for (const std::vector<std::string>& few : cases) {
    std::vector<std::string> urls;
    std::vector<uint32_t> whereFew;
    for (size_t i = 0, next = 0; i < kFillers; ++i) {
      if (next < few.size() && i == (next + 1) * kFillers / (few.size() + 1)) {
        whereFew.push_back(static_cast<uint32_t>(urls.size()));
        urls.push_back(few[next++]);
      }
      urls.push_back("https://H/vod/a/f/" + std::to_string(i) + ".m4s");
    }
    const std::vector<std::string_view> shortViews(few.begin(), few.end());
    const std::vector<std::string_view> longViews(urls.begin(), urls.end());
    const Claims alone = claimPlaces(origin, shortViews);
    const Claims among = claimPlaces(origin, longViews);
    EXPECT_EQ(among.own, alone.own) << few.front();
    std::vector<uint32_t> noFile;
    for (const uint32_t i : alone.noFile) noFile.push_back(whereFew[i]);
    EXPECT_EQ(among.noFile, noFile) << few.front();
    std::vector<std::pair<uint32_t, uint32_t>> sharing;
    for (const auto& [i, holder] : alone.sharing) sharing.emplace_back(whereFew[i], whereFew[holder]);
    EXPECT_EQ(among.sharing, sharing) << few.front();
  }
}

TEST(OwnNames, NeverTakesAPlaceOfTheRun) {
  const std::string first = "https://H/vod/a/x.m4s";
  const std::string second = "https://H/x.m4s";
  const std::string given = ownNamesOf({first, second}).at(second);
  // A URL of the run that maps to that very name, in any letter case, or lies below it.
  for (const std::string& squatter :
       {"https://H/vod/a/" + given, "https://H/vod/a/" + lowerAscii(given) + "/z"}) {
    const OwnNames own = ownNamesOf({first, second, squatter});
    ASSERT_TRUE(own.contains(second));
    EXPECT_NE(lowerAscii(own.at(second)), lowerAscii(given)) << squatter;
    EXPECT_FALSE(own.contains(squatter));
  }
  // Long names stay within the limit with the digest added.
  const std::string name = std::string(kMaxNameBytes, 'n') + ".m4s";
  const OwnNames own = ownNamesOf({"https://H/vod/a/" + name, "https://H/" + name});
  ASSERT_TRUE(own.contains("https://H/" + name));
  EXPECT_EQ(own.at("https://H/" + name).size(), kMaxNameBytes);
}

}  // namespace
}  // namespace plenvik
