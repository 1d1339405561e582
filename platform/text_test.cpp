#include "platform/text.h"

#include <gtest/gtest.h>

namespace plenvik {
namespace {

TEST(TrimUnicodeSpace, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  struct Case {
    std::string_view in, out;
  };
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

}  // namespace
}  // namespace plenvik
