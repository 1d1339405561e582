#include "platform/utf8_path.h"

#include <gtest/gtest.h>

#include <string>

namespace plenvik {
namespace {

TEST(Utf8Path, NamesKeepTheirCharactersBothWays) {
  struct Case {
    std::string text;
    std::u16string lastName;  // as the file system sees it: characters, not bytes
  };
  const Case cases[] = {
      {"out/\xC3\xA9\xE6\x97\xA5", u"\u00e9\u65e5"},
      {"copy \xE2\x80\x94 1/seg.m4s", u"seg.m4s"},
      {"plain.mpd", u"plain.mpd"},
      {"", u""},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = pathFromUtf8(c.text);
    EXPECT_EQ(path.filename().u16string(), c.lastName) << c.text;
#ifdef _WIN32
    // On Windows the path of a run is absolute: the current directory, then the text.
    std::string tail = c.text;
    for (char& ch : tail) {
      if (ch == '/') ch = '\\';
    }
    EXPECT_TRUE(c.text.empty() || path.is_absolute()) << c.text;
    EXPECT_TRUE(utf8FromPath(path).ends_with(tail)) << utf8FromPath(path);
#else
    EXPECT_EQ(utf8FromPath(path), c.text);
#endif
  }
}

// Bytes that are not UTF-8 never make a conversion throw.
TEST(Utf8Path, BytesThatAreNotTextStillMakeAPath) {
  for (const std::string text : {"caf\xE9.m4s", "\xFF\xFE.m4s", "out/\xC3"}) {
    const std::filesystem::path path = pathFromUtf8(text);
    EXPECT_FALSE(path.empty());
    EXPECT_FALSE(utf8FromPath(path).empty());
  }
}

}  // namespace
}  // namespace plenvik
