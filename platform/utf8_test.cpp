/*
 * Checks the UTF-8 conversions and the Windows prefix functions on fixed inputs. The prefix
 * functions work on plain UTF-16 text, so their test needs no Windows calls.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include "platform/utf8_path.h"

namespace plenvik {
namespace {

TEST(Utf8, ConversionsNeverFailAndReplaceWhatIsNotText) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
    bool valid;
  };
  // Invalid sequences expect one U+FFFD per byte, not one per sequence: the three bytes of an
  // encoded surrogate give three.
  const Case cases[] = {
      {"plain", u"plain", true},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xAC", u"caf\u00e9 \U0001F3AC", true},
      {"caf\xE9.m4s", u"caf\uFFFD.m4s", false},
      {"\xFF\xFE", u"\uFFFD\uFFFD", false},
      {"\xC0\xAF", u"\uFFFD\uFFFD", false},          // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},  // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // past U+10FFFF
      {"\xE2\x82", u"\uFFFD\uFFFD", false},          // cut short
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidUtf8(c.utf8), c.valid) << c.utf8;
    EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
    // Only valid text survives the round trip: a replaced byte such as E9 would come back as EF BF
    // BD.
    if (c.valid) {
      EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8);
    }
  }
  // A lone surrogate from a Windows name comes back as U+FFFD.
  EXPECT_EQ(utf8FromUtf16(u"a\xD800" u"b"), "a\xEF\xBF\xBD" "b");
}

TEST(WinLongPath, PrefixesAbsolutePathsPastTheLimit) {
  // "C:\" and 240 letters make 243 units, past the threshold whatever its value.
  const std::u16string deep = u"C:\\" + std::u16string(kWinLongPath, u'd');
  EXPECT_EQ(winLongPathForm(deep), u"\\\\?\\" + deep);
  EXPECT_EQ(winLongPathForm(u"C:\\short\\x.m4s"), u"C:\\short\\x.m4s");
  const std::u16string share = u"\\\\srv\\share\\" + std::u16string(kWinLongPath, u's');
  // "\\srv\share\" is 12 units long, so substr(12) leaves just the file name.
  EXPECT_EQ(winLongPathForm(share), u"\\\\?\\UNC\\srv\\share\\" + share.substr(12));
  // Long enough to be prefixed, so this shows that an existing prefix is not doubled.
  const std::u16string given = u"\\\\?\\Z:\\" + std::u16string(kWinLongPath, u'z');
  EXPECT_EQ(winLongPathForm(given), given);
  // And back, for showing.
  EXPECT_EQ(winWithoutLongPrefix(winLongPathForm(deep)), deep);
  EXPECT_EQ(winWithoutLongPrefix(winLongPathForm(share)), share);
  EXPECT_EQ(winWithoutLongPrefix(u"\\\\?\\Z:\\copy"), u"Z:\\copy");
}

}  // namespace
}  // namespace plenvik
