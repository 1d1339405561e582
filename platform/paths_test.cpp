#include "platform/paths.h"

#include <gtest/gtest.h>

namespace plenvik {
namespace {

struct Case {
  const char* in;
  const char* want;
};

TEST(WinBaseName, TakesTheLastElement) {
  const Case cases[] = {
      {"https://h/a/bad%zz.m4s", "bad%zz.m4s"},
      {"C:\\dir\\x\\bad%zz.m4s", "bad%zz.m4s"},
      {"a/b\\c", "c"},
      {"a/b/", "b"},
      {"a\\b\\\\", "b"},
      {"D:name", "name"},
      {"D:", "\\"},
      {"D:\\", "\\"},
      {"\\\\server\\share", "\\"},
      {"\\\\server\\share\\f.mpd", "f.mpd"},
      {"//server/share/", "\\"},
      {"seg.m4s?x=1", "seg.m4s?x=1"},
      {"///", "\\"},
      {"", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(winBaseName(c.in), c.want) << c.in;
}

TEST(WinClean, FollowsTheLexicalRules) {
  const Case cases[] = {
      {"D:\\mirror\\video\\seg-1.m4s", "D:\\mirror\\video\\seg-1.m4s"},
      {"out/\\video\\seg-1.m4s", "out\\video\\seg-1.m4s"},
      {".\\video\\seg-1.m4s", "video\\seg-1.m4s"},
      {"a\\.\\b\\..\\c\\", "a\\c"},
      {"a\\..\\..\\b", "..\\b"},
      {"\\..\\a", "\\a"},
      {"D:\\..\\a", "D:\\a"},
      {"D:..\\a", "D:..\\a"},
      {"\\\\srv\\share\\..\\x", "\\\\srv\\share\\x"},
      {"//srv/share/a/", "\\\\srv\\share\\a"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"D:", "D:."},
      {"D:\\", "D:\\"},
      {"a\\..", "."},
      {"", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(winClean(c.in), c.want) << c.in;
}

TEST(WinJoin, PutsABackslashOnlyWhereNeeded) {
  struct JoinCase {
    const char* dir;
    const char* rel;
    const char* want;
  };
  const JoinCase cases[] = {
      {"D:\\mirror", "video\\seg-1.m4s", "D:\\mirror\\video\\seg-1.m4s"},
      {"out/", "video\\seg-1.m4s", "out\\video\\seg-1.m4s"},
      {".", "video\\seg-1.m4s", "video\\seg-1.m4s"},
      {"D:", "video", "D:video"},
      {"", "video\\x", "video\\x"},
      {"D:\\mirror\\", "", "D:\\mirror"},
      {"out", "", "out"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(winJoin(c.dir, c.rel), c.want) << c.dir << " + " << c.rel;
  }
}

TEST(PosixJoin, JoinsAndCleans) {
  struct JoinCase {
    const char* dir;
    const char* rel;
    const char* want;
  };
  const JoinCase cases[] = {
      {"/srv/mirror", "video/seg-1.m4s", "/srv/mirror/video/seg-1.m4s"},
      {"out/", "video/seg-1.m4s", "out/video/seg-1.m4s"},
      {".", "video/seg-1.m4s", "video/seg-1.m4s"},
      {"./out//x/../", "a", "out/a"},
      {"/", "a", "/a"},
      {"/..", "a", "/a"},
      {"../out", "a", "../out/a"},
      {"out", "", "out"},
      {"", "", "."},
      {"", "a\\b", "a\\b"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(posixJoin(c.dir, c.rel), c.want) << c.dir << " + " << c.rel;
  }
}

}  // namespace
}  // namespace plenvik
