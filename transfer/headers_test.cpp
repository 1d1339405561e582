/*
 * Checks the canonical form of header names and the plan that `planHeaders` builds from a user's
 * map, with no transfer involved. The expected lists are in alphabetical order because the plan
 * merges headers in a map keyed by canonical name, so the order typed does not matter.
 */
#include "transfer/headers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace plenvik {
namespace {

// A letter is raised at the start or right after a hyphen, and lowered elsewhere. In "x-1a" the
// digit takes the place after the hyphen, so the "a" stays small; an underscore starts no new
// word.
TEST(CanonicalHeaderName, FollowsTheHyphenRuleAndLeavesNonTokensAlone) {
  struct Case {
    std::string_view typed;
    std::string_view canonical;
  } cases[] = {
      {"x-forwarded-for", "X-Forwarded-For"},
      {"REFERER", "Referer"},
      {"x_token", "X_token"},
      {"user-agent", "User-Agent"},
      {"-lead", "-Lead"},
      {"a--b", "A--B"},
      {"www-authenticate", "Www-Authenticate"},
      {"x-1a", "X-1a"},
      {"bad name", "bad name"},            // space: not a token
      {"x-t\xc3\xa9st", "x-t\xc3\xa9st"},  // non-ASCII: not a token
      {"x:y", "x:y"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(canonicalHeaderName(c.typed), c.canonical) << c.typed;
}

bool hasLine(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(PlanHeaders, FixedHeadersThenCustomOnesEachOnce) {
  const HeaderPlan plain = planHeaders({});
  EXPECT_EQ(plain.userAgent, kUserAgent);
  // Comparing with the constant holds whatever its text is; the length also catches a space lost
  // where its two literals join.
  EXPECT_EQ(plain.userAgent.size(), 107u);
  EXPECT_EQ(plain.lines, std::vector<std::string>{"Accept: */*"});
  EXPECT_TRUE(plain.askGzip);
  EXPECT_FALSE(plain.invalid);

  // Nine headers typed, four lines out: User-Agent goes to its own field, the four the client
  // writes itself are dropped, and "ACCEPT" replaces the default.
  const HeaderPlan custom = planHeaders({{"user-agent", "Tool/1"},
                                         {"ACCEPT", "text/x"},
                                         {"host", "evil.example"},
                                         {"content-length", "9"},
                                         {"Transfer-Encoding", "chunked"},
                                         {"trailer", "X"},
                                         {"x-empty", ""},
                                         {"cookie", "a=b"},
                                         {"x-forwarded-for", "1.2.3.4"}});
  EXPECT_EQ(custom.userAgent, "Tool/1");
  EXPECT_EQ(custom.lines, (std::vector<std::string>{"Accept: text/x", "Cookie: a=b", "X-Empty;",
                                                    "X-Forwarded-For: 1.2.3.4"}));
  EXPECT_EQ(custom.safeLines,
            (std::vector<std::string>{"Accept: text/x", "X-Empty;", "X-Forwarded-For: 1.2.3.4"}));
}

TEST(PlanHeaders, SameCanonicalNameGivesOneHeader) {
  const HeaderPlan plan = planHeaders({{"referer", "a"}, {"Referer", "b"}});
  EXPECT_EQ(plan.lines.size(), 2u);  // Accept and one Referer
  // Either value passes. The map sorts "Referer" before "referer", so "a" is the one merged last.
  EXPECT_TRUE(hasLine(plan.lines, "Referer: a") || hasLine(plan.lines, "Referer: b"));
  EXPECT_TRUE(plan.hasReferer);
}

TEST(PlanHeaders, CustomEncodingOrRangeTurnsTransparentGzipOff) {
  EXPECT_FALSE(planHeaders({{"accept-encoding", "gzip"}}).askGzip);
  EXPECT_FALSE(planHeaders({{"range", "bytes=0-9"}}).askGzip);
  // The whole name has to match; ending in "range" is not enough.
  EXPECT_TRUE(planHeaders({{"x-range", "1"}}).askGzip);
}

TEST(PlanHeaders, CredentialsAreLeftOutOfTheSafeSet) {
  const HeaderPlan plan = planHeaders({{"authorization", "Bearer s"},
                                       {"Cookie", "c"},
                                       {"proxy-authorization", "Basic p"},
                                       {"cookie2", "d"},
                                       {"x-keep", "k"}});
  // Accept and the five typed here; four of them are credentials, which leaves two safe lines.
  EXPECT_EQ(plan.lines.size(), 6u);
  EXPECT_EQ(plan.safeLines, (std::vector<std::string>{"Accept: */*", "X-Keep: k"}));
}

// The first three cases fail on the name, the others on the value. The last string is given its
// length, 8, because a plain literal would end at the NUL after six characters and lose the very
// byte under test.
TEST(PlanHeaders, RefusesNamesAndValuesThatWouldInjectHeaders) {
  struct Case {
    std::string name;
    std::string value;
  } cases[] = {
      {"bad name", "s3cret"},
      {"x-a\r\nx-b", "s3cret"},
      {"", "s3cret"},
      {"x-ok", "s3cret\r\nInjected: 1"},
      {"x-ok", "s3cret\nInjected: 1"},
      {"x-ok", std::string("s3cret\0w", 8)},
  };
  for (const Case& c : cases) {
    const HeaderPlan plan = planHeaders({{c.name, c.value}});
    // Has to stop the test on failure, as the next line reads the error.
    ASSERT_TRUE(plan.invalid) << c.name;
    const std::string& text = plan.invalid->text();
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << "the value must not show: " << text;
    // The CR and LF in the second name must come out escaped, keeping the message on one line.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace plenvik
