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
    EXPECT_EQ(utf8FromPath(path), c.text);
  }
}

}  // namespace
}  // namespace plenvik
