// The retry rule's choices: how long a Retry-After asks for, and which wait follows which
// failed attempt.
#include "transfer/retry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace plenvik {
namespace {

using std::chrono::milliseconds;

// Sun, 20 May 2018 19:56:59 GMT
constexpr double kNow = 1526846219.0;

TEST(RetryAfterDelay, SecondsOrADateAgainstTheAnswersOwnClock) {
  struct Case {
    std::string value, date;
    std::optional<milliseconds> wait;
  } cases[] = {
      {"10", "", milliseconds(10'000)},
      {" 2 ", "", milliseconds(2'000)},
      {"0", "", milliseconds(0)},
      {"99999999999999999999", "", milliseconds(int64_t{1} << 31) * 1000},
      // against the local clock, without a Date header
      {"Sun, 20 May 2018 19:57:29 GMT", "", milliseconds(30'000)},
      // against the server's Date, an hour off from ours: what it means is 30 s all the same
      {"Sun, 20 May 2018 20:57:29 GMT", "Sun, 20 May 2018 20:56:59 GMT", milliseconds(30'000)},
      {"Sun, 20 May 2018 19:50:00 GMT", "", milliseconds(0)},  // gone by
      // neither form: nothing asked
      {"", "", std::nullopt},
      {"-5", "", std::nullopt},
      {"1.5", "", std::nullopt},
      {"soon", "", std::nullopt},
      {"Sunday, 20-May-18 19:57:29 GMT", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(retryAfterDelay(c.value, c.date, kNow), c.wait) << c.value;
}

TEST(Attempts, WaitsByKindAndRetryAfterUpToTheLimit) {
  ClientSettings settings;
  settings.waitUnit = milliseconds(500);
  settings.retryAfterLimit = milliseconds(60'000);
  struct Step {
    Failure failure;
    std::optional<milliseconds> asked;
  };
  struct Case {
    std::string name;
    int attempts;
    std::vector<Step> steps;
    std::vector<milliseconds> waits;
    bool anotherAfter;  // after the last step
  };
  const milliseconds none{0};
  const Case cases[] = {
      {"today's steps, after the last attempt too", 5,
       {{Failure::kExchange, {}}, {Failure::kExchange, {}}, {Failure::kExchange, {}},
        {Failure::kExchange, {}}, {Failure::kExchange, {}}},
       {milliseconds(500), milliseconds(1000), milliseconds(1500), milliseconds(2000),
        milliseconds(2500)},
       false},
      {"retry-after, bounded, nothing after the last", 3,
       {{Failure::kExchange, milliseconds(10'000)}, {Failure::kExchange, milliseconds(3'600'000)},
        {Failure::kExchange, milliseconds(10'000)}},
       {milliseconds(10'000), milliseconds(60'000), none},
       false},
      {"a step between two retry-afters keeps its place", 5,
       {{Failure::kExchange, milliseconds(2'000)}, {Failure::kExchange, {}}},
       {milliseconds(2'000), milliseconds(1'000)},
       true},
      {"a body failure retries at once", 5, {{Failure::kBody, {}}}, {none}, true},
      {"a refusal for going too fast waits and counts for nothing", 2,
       {{Failure::kExchange, {}}, {Failure::kBusy, {}}, {Failure::kBusy, milliseconds(3'000)},
        {Failure::kBusy, milliseconds(999'000)}, {Failure::kExchange, {}}},
       {milliseconds(500), milliseconds(1000), milliseconds(3'000), milliseconds(60'000),
        milliseconds(1000)},
       false},
      {"a permanent failure ends it", 5, {{Failure::kPermanent, milliseconds(5'000)}}, {none}, false},
      {"one try", 1, {{Failure::kExchange, milliseconds(5'000)}}, {none}, false},
      {"below one counts as one", 0, {{Failure::kExchange, {}}}, {milliseconds(500)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.attempts = c.attempts;
    Attempts attempts(settings);
    std::vector<milliseconds> waits;
    for (const Step& step : c.steps) waits.push_back(attempts.failed(Error("e"), step.failure, step.asked));
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(attempts.another(), c.anotherAfter);
  }
}

}  // namespace
}  // namespace plenvik
