#include "platform/text.h"

#include <gtest/gtest.h>

namespace plenvik {
namespace {

TEST(TrimUnicodeSpace, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  struct Case {
    std::string_view in, out;
  };
  // U+2028 is E2 80 A8, so in the last case trimming must stop at the leftover E2 80, an
  // incomplete character.
  for (const Case& c : {
           Case{"", ""}, Case{" \t\r\n\v\f", ""}, Case{"\u205F\u00A0a b\u0085\u3000", "a b"},
           Case{"\u2000\u200A\u2028\u2029\u202F\u1680x", "x"},
           Case{"\u200Bx\u200B", "\u200Bx\u200B"},    // zero-width space is not white space
           Case{"\xC2", "\xC2"},                      // a broken sequence stays
           Case{"\xE2\x80\xA8\xE2\x80", "\xE2\x80"},  // only the whole separator goes
       }) {
    EXPECT_EQ(trimUnicodeSpace(c.in), c.out) << c.in;
  }
}

TEST(Utf8At, TakesOnlyWholeShortestCharactersWithinUnicode) {
  struct Case {
    std::string_view text;
    size_t length;
    uint32_t cp;
  };
  // Decoded without range checks, C0 AF would give 0x2F, ED A0 80 would give 0xD800 and F4 90 80
  // 80 would give 0x110000.
  for (const Case& c : {Case{"a", 1, 'a'}, Case{"\u00e9x", 2, 0xE9}, Case{"\u20ac", 3, 0x20AC},
                        Case{"\U0001F600", 4, 0x1F600}, Case{"\xC3", 0, 0},
                        Case{"\xC0\xAF", 0, 0},          // overlong "/"
                        Case{"\xED\xA0\x80", 0, 0},      // a surrogate
                        Case{"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
                        Case{"\x80", 0, 0}}) {
    uint32_t cp = 0;
    EXPECT_EQ(utf8At(c.text, 0, cp), c.length) << c.text;
    // After a refusal the value of cp is left open.
    if (c.length) {
      EXPECT_EQ(cp, c.cp) << c.text;
    }
  }
}

TEST(DecimalDigits, ReadsDigitsAloneWithinSixtyFourBits) {
  EXPECT_EQ(decimalDigits("0"), 0u);
  EXPECT_EQ(decimalDigits("007"), 7u);
  EXPECT_EQ(decimalDigits("18446744073709551615"), UINT64_MAX);
  for (const char* refused : {"", "18446744073709551616", "99999999999999999999", "-1", "+1",
                              " 1", "1 ", "1.0", "0x10", "1e3"}) {
    EXPECT_EQ(decimalDigits(refused), std::nullopt) << refused;
  }
}

TEST(AsciiCase, FoldsLettersOnly) {
  EXPECT_TRUE(equalsIgnoringAsciiCase("UTF-8", "utf-8"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("\u00c9", "\u00e9"));  // not ASCII: as written
  EXPECT_TRUE(startsWithIgnoringAsciiCase("FORMAT=MPD", "format"));
  EXPECT_FALSE(startsWithIgnoringAsciiCase("form", "format"));
}

TEST(LowerFirst, LowersAWordButNotAnInitialism) {
  EXPECT_EQ(lowerFirst("No such file"), "no such file");
  EXPECT_EQ(lowerFirst("SSL certificate problem"), "SSL certificate problem");
  // With no second letter to mark an initialism, a lone capital is lowered.
  EXPECT_EQ(lowerFirst("A"), "a");
  EXPECT_EQ(lowerFirst(""), "");
}

}  // namespace
}  // namespace plenvik
