/*
 * Checks the lexical path functions against tables of inputs and wanted texts. Each test walks its
 * rows through one function with EXPECT, so a failing row does not stop the rest, and most stream
 * their input to identify it. Nothing is shared between tests and no disk is touched. The Windows
 * rules are therefore checked on any host; just the hostShownJoin test depends on the platform it
 * is built for.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace plenvik {
namespace {

struct Case {
  const char* in;
  const char* want;
};

// A volume alone leaves nothing after its removal, so "D:" and "\\server\share" both give "\",
// while an empty input returns early with ".".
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

// In "a\..\..\b" the first ".." removes "a"; the second finds nothing to remove and stays, giving
// "..\b". After a root such a ".." is dropped, so "D:\..\a" gives "D:\a", but "D:..\a" has no root
// and keeps it.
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

// "D:" plus "video" must stay "D:video": a backslash there would change a path relative to the
// drive's current directory into one from its root.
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

// A backslash is an ordinary character here, so "a\b" passes through as one element.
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

// A drive gains a leading "/", whereas a share already starts with two separators and just has
// them turned.
TEST(WinFileUrlPath, GivesTheUrlPathOfAnAbsolutePath) {
  const Case cases[] = {
      {"C:\\Users\\me\\copy1", "/C:/Users/me/copy1"},
      {"C:\\", "/C:/"},
      {"\\\\server\\share\\copy", "//server/share/copy"},
      {"D:/mixed\\seps", "/D:/mixed/seps"},
  };
  for (const Case& c : cases) EXPECT_EQ(winFileUrlPath(c.in), c.want) << c.in;
}

// Cleaning would shorten "./mirror" to "mirror", which is why the POSIX branch expects plain
// concatenation.
TEST(HostShownJoin, ShowsOneKindOfSeparator) {
#ifdef _WIN32
  EXPECT_EQ(hostShownJoin("C:\\tmp\\copy1", "stream.mpd"), "C:\\tmp\\copy1\\stream.mpd");
  EXPECT_EQ(hostShownJoin("out/", "a/b.mpd"), "out\\a\\b.mpd");
#else
  // The directory stays as typed.
  EXPECT_EQ(hostShownJoin("./mirror", "stream.mpd"), "./mirror/stream.mpd");
  EXPECT_EQ(hostShownJoin("out", "a/b.mpd"), "out/a/b.mpd");
#endif
}

// "COM10" fails because one digit may follow the prefix, and ".con" because the name is cut at its
// first dot, leaving nothing.
TEST(IsWinDeviceName, KnowsTheReservedNames) {
  struct NameCase {
    const char* name;
    bool device;
  };
  const NameCase cases[] = {
      {"CON", true},      {"con", true},        {"NUL.m4s", true},  {"aux.tar.gz", true},
      {"PRN ", true},     {"COM1", true},       {"lpt9.mpd", true}, {"COM\xC2\xB9", true},
      {"CONIN$", true},   {"conout$.txt", true}, {"COM0", false},    {"COM10", false},
      {"CONSOLE", false}, {"nul_", false},      {"icon", false},    {"", false},
      {".con", false},
  };
  for (const NameCase& c : cases) EXPECT_EQ(isWinDeviceName(c.name), c.device) << c.name;
}

}  // namespace
}  // namespace plenvik
