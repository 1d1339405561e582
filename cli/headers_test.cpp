/*
 * Covers both halves of the -H option: the untouched storage of raw values and their later
 * conversion to a header map.
 */
#include "cli/headers.h"

#include <gtest/gtest.h>

namespace plenvik {
namespace {

TEST(HeaderFlagTest, KeepsEveryValueUnchangedAndRendersAsAList) {
  headerFlag flag;
  EXPECT_EQ(flag.String(), "[]");
  // Set returns an empty Status on success, so false means accepted.
  for (const char* value : {" Referer: a ", "", "no colon"}) EXPECT_FALSE(flag.Set(value));
  EXPECT_EQ(flag.values(), (std::vector<std::string>{" Referer: a ", "", "no colon"}));
  // The empty second value still gets its separators, which makes three spaces before "no colon":
  // one from the first value and two separators.
  EXPECT_EQ(flag.String(), "[ Referer: a   no colon]");
}

TEST(ParseHeadersTest, SplitsAtTheFirstColonTrimsAndLetsTheLastValueWin) {
  struct Case {
    std::vector<std::string> raw;
    HeaderMap headers;
  };
  // The byte FF is not valid UTF-8, yet it must survive while the space after it is trimmed.
  const Case cases[] = {
      {{}, {}},
      {{"Referer: https://example.com:8443/a?b=c:d"},
       {{"Referer", "https://example.com:8443/a?b=c:d"}}},
      {{"X: 1", "X:2"}, {{"X", "2"}}},
      {{"x: 1", "X: 2"}, {{"x", "1"}, {"X", "2"}}},
      {{"no colon", ": v", " \t: v", "\xE3\x80\x80:v", "Empty:"}, {{"Empty", ""}}},
      // Unicode white space goes; a zero-width space is not white space and stays.
      {{"\t Name \xC2\xA0:\xE3\x80\x80value\xE2\x80\x83 \r\n"}, {{"Name", "value"}}},
      {{"X: \xE2\x80\x8By"}, {{"X", "\xE2\x80\x8By"}}},
      {{"X: \xFF "}, {{"X", "\xFF"}}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& raw : c.raw) label += "[" + raw + "]";
    EXPECT_EQ(parseHeaders(c.raw), c.headers) << label;
  }
}

}  // namespace
}  // namespace plenvik
