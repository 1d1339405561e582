#include "manifest/duration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace plenvik {
namespace {

TEST(ParseDuration, ReadsDaysAndTimeUnitsAndRefusesWhatIsNotADuration) {
  struct Case {
    const char* text;
    bool ok;
    double seconds;
  };
  const Case cases[] = {
      {"PT1H30M", true, 3600 + 30 * 60},
      {"PT1M30S", true, 90},
      {"PT0.5S", true, 0.5},
      {"PT2.002S", true, 2.002},
      {"P3D", true, 3 * 86400},
      {"P1DT1H", true, 86400 + 3600},
      {"P1.5D", true, 1.5 * 86400},
      // Years, months and weeks are not read; before a D they spoil the day count too.
      {"P1Y2M3D", true, 0},
      {"P1Y", true, 0},
      {"P2W", true, 0},
      {"P1Y2M3DT4H", true, 4 * 3600},
      // Units in any order, repeated, and reading stops at the first unknown unit.
      {"PT5S1H", true, 3600 + 5},
      {"PT1S1S", true, 2},
      {"PT1H2X3S", true, 3600},
      {"PT30", true, 0},
      {"PT1.2.3S", true, 0},
      {"PT.5S", true, 0.5},
      {"PT1.S", true, 1},
      {"PT.S", true, 0},
      {"PT-5S", true, 0},
      {"P", true, 0},
      {"PT", true, 0},
      {"-PT5S", true, -5},
      {"-P", true, 0},
      // The day count is a full floating-point number: sign and exponent allowed, inf and nan not.
      {"P-1D", true, -86400},
      {"P1e1D", true, 10 * 86400},
      {"PinfD", true, 0},
      {"P1e400D", true, 0},
      {"", false, 0},
      {"-", false, 0},
      {"pt5s", false, 0},
      {" PT5S", false, 0},
      {"+PT5S", false, 0},
      {"--PT5S", false, 0},
      {"T5S", false, 0},
  };
  for (const Case& c : cases) {
    const Duration d = parseDuration(c.text);
    EXPECT_EQ(d.ok, c.ok) << c.text;
    EXPECT_DOUBLE_EQ(d.seconds, c.seconds) << c.text;
  }
  // "-P" is negative zero, which is not greater than zero.
  EXPECT_TRUE(std::signbit(parseDuration("-P").seconds));
}

TEST(ScanNumberUnit, ConvertsTheWholeTextInFrontOfTheFirstUsableUnit) {
  struct Case {
    const char* text;
    char unit;
    bool found;
    double value;
  };
  const Case cases[] = {
      {"3D", 'D', true, 3},      {"1.5D", 'D', true, 1.5},
      {"xDx2D", 'D', false, 0},  // always converts from the start of the text
      {"2DD", 'D', true, 2},     // the first that converts wins; the rest is ignored
      {"1Y2M3D", 'D', false, 0}, {"D", 'D', false, 0},
      {"7", 'D', false, 0},      {"+4D", 'D', true, 4},
      {"1e", 'e', true, 1},
      {".5.", '.', true, 0.5},  // a unit that numbers use may convert at a later occurrence
  };
  for (const Case& c : cases) {
    const NumberUnit n = scanNumberUnit(c.text, c.unit);
    EXPECT_EQ(n.found, c.found) << c.text;
    EXPECT_DOUBLE_EQ(n.value, c.value) << c.text;
  }
}

// Found by fuzzing: a duration of many digits followed by many units made every unit
// reconvert the digits in front of it, minutes of work for one attribute of a manifest.
TEST(ParseDuration, ManyUnitsAfterANumberThatNeverConverts) {
  const std::string digits(60000, '1');
  const std::string units(60000, 'D');
  const Duration d = parseDuration("P" + digits + units);  // 1e60000 is beyond a double
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.seconds, 0);
  EXPECT_DOUBLE_EQ(parseDuration("P2" + units).seconds, 2 * 86400.0);
}

TEST(ScanLeadingNumber, NeedsDigitsAndAUnitAfterThem) {
  struct Case {
    const char* text;
    bool ok;
    double value;
    char unit;
    const char* rest;
  };
  const Case cases[] = {
      {"12H30M", true, 12, 'H', "30M"},
      {"1.S", true, 1, 'S', ""},
      {".5S", true, 0.5, 'S', ""},
      {"1.5SX", true, 1.5, 'S', "X"},
      {"", false, 0, 0, ""},
      {"12", false, 0, 0, "12"},  // no unit follows
      {"H", false, 0, 0, "H"},    // no number
      {".S", false, 0, 0, ".S"},
      {"1.2.3S", false, 0, 0, "1.2.3S"},
      {"-1S", false, 0, 0, "-1S"},  // no sign in the run
      {"1e3S", true, 1, 'e', "3S"},
  };
  for (const Case& c : cases) {
    const LeadingNumber n = scanLeadingNumber(c.text);
    EXPECT_EQ(n.ok, c.ok) << c.text;
    EXPECT_DOUBLE_EQ(n.value, c.value) << c.text;
    EXPECT_EQ(n.unit, c.unit) << c.text;
    EXPECT_EQ(n.rest, c.rest) << c.text;
  }
}

TEST(ToInt, ConvertsWholeDecimalTextsWithinRangeElseFallsBack) {
  constexpr int64_t kFallback = -77;
  struct Case {
    const char* text;
    int64_t want;
  };
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"0042", 42},
      {"-3", -3},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", kFallback},
      {"", kFallback},
      {" 42", kFallback},
      {"4 2", kFallback},
      {"42abc", kFallback},
      {"1.5", kFallback},
      // A zero fraction is the whole number, as players read it; nothing else after a point.
      {"2000000.0", 2000000},
      {"6.", 6},
      {"+7.000", 7},
      {"-3.0", -3},
      {"1.50", kFallback},
      {"1.0e3", kFallback},
      {".0", kFallback},
      {"+.0", kFallback},
      {"1..0", kFallback},
      {"1.0 ", kFallback},
      {"9223372036854775808.0", kFallback},
      {"0x10", kFallback},
      {"+", kFallback},
      {"-", kFallback},
      {"+-5", kFallback},
      {"--5", kFallback},
  };
  for (const Case& c : cases) EXPECT_EQ(toInt(c.text, kFallback), c.want) << c.text;
}

}  // namespace
}  // namespace plenvik
