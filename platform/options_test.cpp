/*
 * Checks the option parser and its text readers with tables of inputs and exact results. The
 * option tests build a new OptionSet for every case, parse one command line and compare the
 * outcome with the expected one, down to the wording of the message. The integer and duration
 * readers each have a table of accepted texts with their values and one of refused texts with the
 * reason, so a text that fails for the wrong reason is noticed as well. Switch words and quoting
 * are tested last, directly on their functions.
 */
#include "platform/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace plenvik {
namespace {

// A repeatable option that refuses one value, so the parser's handling of Set errors shows.
class Collector : public OptionValue {
 public:
  // An error refuses the value and std::nullopt accepts it; parse puts the error's text after the
  // quoted value. What was collected before a refusal stays in the list.
  Status Set(std::string_view value) override {
    if (value == "!") return Error("refused");
    // Stores a copy, since the view refers to a string that parse holds only for this round. The
    // string constructor that takes a view is explicit, which emplace_back allows and push_back
    // would not.
    values.emplace_back(value);
    return std::nullopt;
  }
  std::vector<std::string> values;
};

using Kind = ParseOutcome::Kind;

// One command line and what should come of it. The defaults of s, n and b equal the fallbacks
// registered in the loop below, so a case names only what its arguments change; changing a
// fallback there means changing it here. Designated initializers must follow the order of these
// members.
struct ParseCase {
  std::vector<std::string> args = {};
  Kind kind = Kind::kParsed;
  std::string message = {};
  std::string s = "def";
  int64_t n = 7;
  bool b = false;
  // What the Collector received, in order; these values do not appear in OptionValues.
  std::vector<std::string> v = {};
  std::vector<std::string> rest = {};
};

TEST(OptionSetTest, ParsesSyntaxStopsAndFailuresLikeTheCommandLineExpects) {
  // Three cases worth tracing: "-s=" followed by "y" has an empty value already, so y is not taken
  // and ends up in rest. "-w=-0x10" reads as -16 without error and only then fails the bound of 1.
  // "-n", "x", "-y" reports the bad number, because parsing ends before the undefined -y is looked
  // at.
  const ParseCase cases[] = {
      {.args = {}},
      // Values joined or separate, one or two dashes.
      {.args = {"-s", "x"}, .s = "x"},
      {.args = {"--s", "x"}, .s = "x"},
      {.args = {"-s=x"}, .s = "x"},
      {.args = {"--s=a=b"}, .s = "a=b"},
      {.args = {"-s=", "y"}, .s = "", .rest = {"y"}},
      {.args = {"-s", ""}, .s = ""},
      // A text or integer option takes the next argument even when it looks like an option.
      {.args = {"-s", "-b"}, .s = "-b"},
      {.args = {"-s", "--"}, .s = "--"},
      {.args = {"-n", "-5"}, .n = -5},
      {.args = {"--n=0x20"}, .n = 32},
      // The last value wins, except for a value object, which sees every occurrence.
      {.args = {"-s", "a", "--s=b", "-n", "1", "-n=2"}, .s = "b", .n = 2},
      {.args = {"-v", "a", "--v=b", "-v", "", "-v", "a"}, .v = {"a", "b", "", "a"}},
      {.args = {"-v=x=y"}, .v = {"x=y"}},
      // Switches take a value only after "=".
      {.args = {"-b"}, .b = true},
      {.args = {"--b=true"}, .b = true},
      {.args = {"-b=T", "-b=0"}, .b = false},
      {.args = {"-b=f", "-b"}, .b = true},
      {.args = {"-b", "false", "-s", "x"}, .b = true, .rest = {"false", "-s", "x"}},
      // Parsing stops at the first non-option; only "--" is consumed.
      {.args = {"x", "-b"}, .rest = {"x", "-b"}},
      {.args = {"-", "-b"}, .rest = {"-", "-b"}},
      {.args = {"--", "-b"}, .rest = {"-b"}},
      {.args = {"-b", "--", "--"}, .b = true, .rest = {"--"}},
      {.args = {"", "-b"}, .rest = {"", "-b"}},
      {.args = {"-s", "a", "rest", "-x", "---"}, .s = "a", .rest = {"rest", "-x", "---"}},
      // Help requests, in every spelling, end parsing at once.
      {.args = {"-h"}, .kind = Kind::kHelp},
      {.args = {"--help"}, .kind = Kind::kHelp},
      {.args = {"-h=1"}, .kind = Kind::kHelp},
      {.args = {"--help=no"}, .kind = Kind::kHelp},
      {.args = {"-b", "-help", "-undefined"}, .kind = Kind::kHelp},
      {.args = {"x", "-h"}, .rest = {"x", "-h"}},
      {.args = {"-s", "-h"}, .s = "-h"},
      // Refusals: the first problem is the one reported.
      {.args = {"-x"}, .kind = Kind::kFailed, .message = "flag provided but not defined: -x"},
      {.args = {"--x=1"}, .kind = Kind::kFailed, .message = "flag provided but not defined: -x"},
      {.args = {"-S"}, .kind = Kind::kFailed, .message = "flag provided but not defined: -S"},
      {.args = {"-b", "-helpme"},
       .kind = Kind::kFailed,
       .message = "flag provided but not defined: -helpme"},
      {.args = {"---s"}, .kind = Kind::kFailed, .message = "bad flag syntax: ---s"},
      {.args = {"-=s"}, .kind = Kind::kFailed, .message = "bad flag syntax: -=s"},
      {.args = {"--="}, .kind = Kind::kFailed, .message = "bad flag syntax: --="},
      {.args = {"-s"}, .kind = Kind::kFailed, .message = "flag needs an argument: -s"},
      {.args = {"-b", "--n"}, .kind = Kind::kFailed, .message = "flag needs an argument: -n"},
      {.args = {"-v"}, .kind = Kind::kFailed, .message = "flag needs an argument: -v"},
      {.args = {"-n", "abc"},
       .kind = Kind::kFailed,
       .message = "invalid value \"abc\" for flag -n: parse error"},
      {.args = {"-n="},
       .kind = Kind::kFailed,
       .message = "invalid value \"\" for flag -n: parse error"},
      {.args = {"--n", "9223372036854775808"},
       .kind = Kind::kFailed,
       .message = "invalid value \"9223372036854775808\" for flag -n: value out of range"},
      {.args = {"-n", "1\n2"},
       .kind = Kind::kFailed,
       .message = "invalid value \"1\\n2\" for flag -n: parse error"},
      {.args = {"-w", "0"},
       .kind = Kind::kFailed,
       .message = "invalid value \"0\" for flag -w: must be at least 1"},
      {.args = {"-w=-0x10"},
       .kind = Kind::kFailed,
       .message = "invalid value \"-0x10\" for flag -w: must be at least 1"},
      {.args = {"-b=yes"},
       .kind = Kind::kFailed,
       .message = "invalid boolean value \"yes\" for -b: parse error"},
      {.args = {"--b="},
       .kind = Kind::kFailed,
       .message = "invalid boolean value \"\" for -b: parse error"},
      {.args = {"-v", "a", "-v", "!"},
       .kind = Kind::kFailed,
       .message = "invalid value \"!\" for flag -v: refused"},
      {.args = {"-n", "x", "-y"},
       .kind = Kind::kFailed,
       .message = "invalid value \"x\" for flag -n: parse error"},
  };
  for (const ParseCase& c : cases) {
    std::string label;
    // Brackets around each argument make an empty one visible as "[]" and show where one ends and
    // the next begins.
    for (const std::string& arg : c.args) label += "[" + arg + "]";
    SCOPED_TRACE(label);
    // New for every case, so nothing collected by one shows up in the next. The option set keeps
    // the collector's address, so the collector has to live through the call of parse.
    Collector collector;
    OptionSet options;
    options.addText("s", "def");
    options.addInteger("n", 7);
    // The only option with a bound. No case that parses sets it, so it must still be 16 below.
    options.addInteger("w", 16, 1);
    options.addSwitch("b", false);
    options.addValue("v", collector);

    const ParseOutcome outcome = options.parse(c.args);
    EXPECT_EQ(outcome.kind, c.kind);
    // Compared for every kind: a help request and a successful parse must leave the message empty.
    EXPECT_EQ(outcome.message, c.message);
    // The other two kinds clear their values, so there is nothing left to compare. The collector
    // is not cleared: after "-v a -v !" it still holds "a".
    if (c.kind != Kind::kParsed) continue;
    EXPECT_EQ(outcome.values.text("s"), c.s);
    EXPECT_EQ(outcome.values.integer("n"), c.n);
    EXPECT_EQ(outcome.values.integer("w"), 16);
    EXPECT_EQ(outcome.values.flag("b"), c.b);
    EXPECT_EQ(collector.values, c.v);
    EXPECT_EQ(outcome.rest, c.rest);
  }
}

// Both ends of the range are reached in decimal and in hexadecimal, since the sign and the base
// are handled in separate steps.
TEST(ParseIntegerTest, ReadsEveryBaseAndTheWholeSignedRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string text;
    int64_t value;
  };
  // "0b_1_0" drops the prefix, skips the underscores and reads 1 * 2 + 0 = 2. "0_7" is octal
  // because of its leading 0. The long octal text ends in 21 sevens of 3 bits each, 63 bits in
  // all, which is the largest int64_t.
  const Case good[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"0x20", 32},
      {"0X1f", 31},
      {"-0xA", -10},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"00", 0},
      {"0b101", 5},
      {"0B1", 1},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"0_7", 7},
      {"0b_1_0", 2},
      {"-1_2", -12},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"0x7fffffffffffffff", kMax},
      {"-0x8000000000000000", kMin},
      {"0777777777777777777777", kMax},
  };
  for (const Case& c : good) {
    const Result<int64_t> parsed = parseInteger(c.text);
    // Ends the test at the first text refused, as there is no value to compare. The streamed part
    // is evaluated only on failure, so error() is asked only when there is an error.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, c.value) << c.text;
  }

  struct Bad {
    std::string text;
    std::string reason;
  };
  // "08" fails because a leading 0 means octal and 8 is no octal digit. The range errors come from
  // different checks: "0xffffffffffffffff" fits 64 unsigned bits and fails the signed limit in
  // parseInteger, "18446744073709551616" wraps when its last digit is added, and
  // "-0x10000000000000000" reaches the cutoff of 2^60 before its last digit.
  const Bad bad[] = {
      {"", "parse error"},
      {"+", "parse error"},
      {"-", "parse error"},
      {"abc", "parse error"},
      {"08", "parse error"},
      {"0x", "parse error"},
      {"0b", "parse error"},
      {"0o", "parse error"},
      {"0b2", "parse error"},
      {"0xg", "parse error"},
      {"1_", "parse error"},
      {"_1", "parse error"},
      {"1__0", "parse error"},
      {"0x_", "parse error"},
      {"1.5", "parse error"},
      {" 1", "parse error"},
      {"1 ", "parse error"},
      {"--1", "parse error"},
      {"+-1", "parse error"},
      {"1e3", "parse error"},
      {"\xd9\xa1", "parse error"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"0xffffffffffffffff", "value out of range"},
      {"18446744073709551616", "value out of range"},
      {"-0x10000000000000000", "value out of range"},
  };
  for (const Bad& c : bad) {
    const Result<int64_t> parsed = parseInteger(c.text);
    // Shows the value that came out by mistake, which tells more than the failed refusal alone.
    ASSERT_FALSE(parsed.ok()) << c.text << " gave " << *parsed;
    EXPECT_EQ(parsed.error().text(), c.reason) << c.text;
  }
}

TEST(ParseDurationTest, ReadsGoDurationsAndRefusesTheRest) {
  using std::chrono::nanoseconds;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string text;
    // A plain count, so that the limits above can stand in the table; inside this struct the name
    // hides the chrono type.
    int64_t nanoseconds;
  };
  // Units may come in any order: "10.5s4m" is 10.5 s + 240 s = 250.5 s. "9007199254740993ns" is
  // 2^53 + 1, which a double cannot hold, so it fails if the whole part ever goes through floating
  // point. "0.100000000000000000000h" has more fraction digits than fit below 2^63; the surplus is
  // ignored and 6 minutes remain. The texts for kMin add up to 2^63, which only a minus sign makes
  // valid.
  const Case good[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"5s", 5'000'000'000},
      {"30s", 30'000'000'000},
      {"1478s", 1'478'000'000'000},
      {"-5s", -5'000'000'000},
      {"+5s", 5'000'000'000},
      {"-0s", 0},
      {"5.0s", 5'000'000'000},
      {"5.6s", 5'600'000'000},
      {"5.s", 5'000'000'000},
      {".5s", 500'000'000},
      {"1.0s", 1'000'000'000},
      {"1.00s", 1'000'000'000},
      {"1.004s", 1'004'000'000},
      {"1.0040s", 1'004'000'000},
      {"100.00100s", 100'001'000'000},
      {"10ns", 10},
      {"11us", 11'000},
      {"12\xC2\xB5s", 12'000},  // U+00B5
      {"12\xCE\xBCs", 12'000},  // U+03BC
      {"13ms", 13'000'000},
      {"14s", 14'000'000'000},
      {"15m", 900'000'000'000},
      {"16h", 57'600'000'000'000},
      {"3h30m", 12'600'000'000'000},
      {"10.5s4m", 250'500'000'000},
      {"-2m3.4s", -123'400'000'000},
      {"1h2m3s4ms5us6ns", 3'723'004'005'006},
      {"39h9m14.425s", 140'954'425'000'000},
      {"300ms", 300'000'000},
      {"1.5h", 5'400'000'000'000},
      {"2h45m", 9'900'000'000'000},
      {"90s", 90'000'000'000},
      {"52763797000ns", 52'763'797'000},
      {"0.3333333333333333333h", 1'200'000'000'000},
      {"9007199254740993ns", 9'007'199'254'740'993},
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"-9223372036854775.808us", kMin},
      {"-9223372036s854ms775us808ns", kMin},
      {"-2562047h47m16.854775808s", kMin},
      {"0.100000000000000000000h", 360'000'000'000},
      {"0.830103483285477580700h", 2'988'372'539'827},
  };
  for (const Case& c : good) {
    const Result<nanoseconds> parsed = parseFlagDuration(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(parsed->count(), c.nanoseconds) << c.text;
  }

  struct Bad {
    std::string text;
    std::string reason;
  };
  // "1.2.3s" fails because the unit after 1.2 ends at the next point and is empty; "1s2" fails
  // because its second number has no unit. "0x10s" reads 0 and then the unknown unit x. Two times
  // 2^63 ns would wrap to a sum of 0 if the parser did not compare before adding.
  // "2562047h47m16.854775808s" is exactly 2^63 and is refused only by the final check for positive
  // results.
  const Bad bad[] = {
      {"", "parse error"},
      {"3", "parse error"},
      {"-", "parse error"},
      {"+", "parse error"},
      {"s", "parse error"},
      {".", "parse error"},
      {"-.", "parse error"},
      {".s", "parse error"},
      {"+.s", "parse error"},
      {"1d", "parse error"},
      {"1S", "parse error"},
      {"1 s", "parse error"},
      {" 1s", "parse error"},
      {"1s ", "parse error"},
      {"1s2", "parse error"},
      {"1.2.3s", "parse error"},
      {"--1s", "parse error"},
      {"1e3s", "parse error"},
      {"0x10s", "parse error"},
      {"1_000s", "parse error"},
      {"00", "parse error"},
      {"-0-", "parse error"},
      {"1\xC2s", "parse error"},
      {"9223372036854775808ns", "value out of range"},
      {"9223372036854775.808us", "value out of range"},
      {"9223372036854ms775us808ns", "value out of range"},
      {"-9223372036854775809ns", "value out of range"},
      {"3000000h", "value out of range"},
      {"99999999999999999999s", "value out of range"},
      {"9223372036854775808ns9223372036854775808ns", "value out of range"},
      {"2562047h47m16.854775808s", "value out of range"},
  };
  for (const Bad& c : bad) {
    const Result<nanoseconds> parsed = parseFlagDuration(c.text);
    // Result<nanoseconds> holds a chrono type, so count() is needed to print the number.
    ASSERT_FALSE(parsed.ok()) << c.text << " gave " << parsed->count();
    EXPECT_EQ(parsed.error().text(), c.reason) << c.text;
  }
}

TEST(OptionSetTest, TakesDurationsLikeOtherValuesAndRefusesThemWithTheirReason) {
  using std::chrono::nanoseconds;
  // An empty message means that the case must parse; any other text means that it must fail with
  // exactly that message.
  struct Case {
    std::vector<std::string> args;
    std::string message = {};
    // 7 ns differs both from the 0 of "-d=0" and from the 0 that an unknown name gives, so an
    // untouched option cannot be mistaken for either.
    nanoseconds d{7};  // the fallback
    nanoseconds z{0};
  };
  // "0h0m" passes the reader as 0 ns and is refused by the bound, while "5" already fails in the
  // reader because only "0" may go without a unit. In "-z 300ms -z=2s" both values are within the
  // bound, and the second replaces the first.
  const Case cases[] = {
      {.args = {}},
      {.args = {"-d", "90s"}, .d = nanoseconds(90'000'000'000)},
      {.args = {"--d=1h30m"}, .d = nanoseconds(5'400'000'000'000)},
      {.args = {"-d", "-1ms"}, .d = nanoseconds(-1'000'000)},  // not bound to be above zero
      {.args = {"-d=0"}, .d = nanoseconds(0)},
      {.args = {"-z", "1ns"}, .z = nanoseconds(1)},
      {.args = {"-z", "300ms", "-z=2s"}, .z = nanoseconds(2'000'000'000)},
      {.args = {"-z", "0"}, .message = "invalid value \"0\" for flag -z: must be above zero"},
      {.args = {"-z=-5s"}, .message = "invalid value \"-5s\" for flag -z: must be above zero"},
      {.args = {"-z", "0h0m"}, .message = "invalid value \"0h0m\" for flag -z: must be above zero"},
      {.args = {"-d", "5"}, .message = "invalid value \"5\" for flag -d: parse error"},
      {.args = {"-d="}, .message = "invalid value \"\" for flag -d: parse error"},
      {.args = {"-z", "1\nh"}, .message = "invalid value \"1\\nh\" for flag -z: parse error"},
      {.args = {"-z", "3000000h"},
       .message = "invalid value \"3000000h\" for flag -z: value out of range"},
      {.args = {"-d"}, .message = "flag needs an argument: -d"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += "[" + arg + "]";
    SCOPED_TRACE(label);
    OptionSet options;
    options.addDuration("d", nanoseconds(7), false);
    // The fallback of 0 would fail its own bound if it were given as a value; the cases without -z
    // show that a fallback is not checked.
    options.addDuration("z", nanoseconds(0), true);
    const ParseOutcome outcome = options.parse(c.args);
    EXPECT_EQ(outcome.message, c.message);
    // A failed outcome has no values left, so d and z are compared only for cases that parse.
    if (!c.message.empty()) {
      EXPECT_EQ(outcome.kind, Kind::kFailed);
      continue;
    }
    ASSERT_EQ(outcome.kind, Kind::kParsed);
    EXPECT_EQ(outcome.values.duration("d"), c.d);
    EXPECT_EQ(outcome.values.duration("z"), c.z);
    EXPECT_EQ(outcome.values.duration("nothing"), nanoseconds(0));
    EXPECT_EQ(outcome.values.integer("d"), 0);  // another kind's accessor
  }
}

TEST(ParseSwitchTest, AcceptsExactlyTheTwelveSpellings) {
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    const Result<bool> on = parseSwitch(word);
    ASSERT_TRUE(on.ok()) << word;
    EXPECT_TRUE(*on) << word;
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    const Result<bool> on = parseSwitch(word);
    ASSERT_TRUE(on.ok()) << word;
    EXPECT_FALSE(*on) << word;
  }
  // Near misses: mixed case, blanks around a word, and numbers other than 0 and 1. The empty word
  // is what "-b=" passes on.
  for (const char* word : {"", "yes", "on", "tRUE", "fALSE", " true", "true ", "2", "-1"}) {
    const Result<bool> on = parseSwitch(word);
    ASSERT_FALSE(on.ok()) << word;
    // The reason alone; the option name and the quoted value are added by parse.
    EXPECT_EQ(on.error().text(), "parse error");
  }
}

TEST(QuoteTextTest, EscapesWhatWouldHideOrBreakTheLine) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"abc 1", R"("abc 1")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                        // cut short
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
      {"\xc2\x85", R"("\u0085")"},                    // C1 control
      {"\xc2\xa0", R"("\u00a0")"},                    // no-break space
      {"ab\xe2\x80\xaeoc", R"("ab\u202eoc")"},        // right-to-left override
      {"\xef\xbb\xbfx", R"("\ufeffx")"},
  };
  // A failure is labelled with the quoted form, since the input itself may hold bytes that do not
  // print.
  for (const Case& c : cases) EXPECT_EQ(quoteText(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace plenvik
