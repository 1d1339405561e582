// The concurrency toward a host that answers 429: lowered by half, once per round of answers,
// raised again by successes until the host is free.
#include "transfer/host_pacer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace plenvik {
namespace {

using Answer = HostPacer::Answer;

// Starts `n` transfers toward `host`; returns their tickets.
std::vector<HostPacer::Ticket> start(HostPacer& pacer, const std::string& host, size_t n) {
  std::vector<HostPacer::Ticket> tickets;
  for (size_t i = 0; i < n; ++i) {
    EXPECT_TRUE(pacer.mayStart(host)) << i;
    tickets.push_back(pacer.started(host));
  }
  return tickets;
}

TEST(HostPacer, HalvesOncePerRoundAndOnlyForTheHostThatAsked) {
  HostPacer pacer;
  std::vector<HostPacer::Ticket> sixteen = start(pacer, "cdn:80", 16);
  start(pacer, "other:80", 3);
  // The first 429 halves what was running; the other transfers of that round say nothing new.
  EXPECT_TRUE(pacer.ended("cdn:80", sixteen[0], Answer::kTooMany));
  EXPECT_EQ(pacer.limit("cdn:80"), 8u);
  for (size_t i = 1; i < 6; ++i) EXPECT_FALSE(pacer.ended("cdn:80", sixteen[i], Answer::kTooMany));
  EXPECT_EQ(pacer.limit("cdn:80"), 8u);
  EXPECT_FALSE(pacer.limit("other:80"));
  EXPECT_TRUE(pacer.mayStart("other:80"));
  // Ten still run: none may start until fewer than eight do.
  EXPECT_FALSE(pacer.mayStart("cdn:80"));
  for (size_t i = 6; i < 9; ++i) pacer.ended("cdn:80", sixteen[i], Answer::kOther);
  EXPECT_TRUE(pacer.mayStart("cdn:80"));
  // A 429 to a transfer started under the new limit halves it again, without a second word.
  const HostPacer::Ticket later = pacer.started("cdn:80");
  EXPECT_FALSE(pacer.ended("cdn:80", later, Answer::kTooMany));
  EXPECT_EQ(pacer.limit("cdn:80"), 4u);
}

// About one more per round of answers: from 8 back to 16 takes some 8 + 9 + ... + 15 = 92.
TEST(HostPacer, SuccessesRaiseTheLimitUntilTheHostIsFree) {
  struct Case {
    size_t running;  // when the 429 came
    size_t lowered;  // the limit it gave
    size_t fewest, most;  // successes after which the host is free again
  } cases[] = {{16, 8, 92, 100}, {3, 1, 3, 4}, {2, 1, 1, 1}, {1, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.running);
    HostPacer pacer;
    const std::vector<HostPacer::Ticket> tickets = start(pacer, "h", c.running);
    pacer.ended("h", tickets[0], Answer::kTooMany);
    for (size_t i = 1; i < tickets.size(); ++i) pacer.ended("h", tickets[i], Answer::kOther);
    EXPECT_EQ(pacer.limit("h"), c.lowered);
    size_t successes = 0;
    size_t last = c.lowered;
    while (pacer.limit("h") && successes <= c.most) {
      pacer.ended("h", pacer.started("h"), Answer::kSucceeded);
      ++successes;
      const size_t now = pacer.limit("h").value_or(c.running);
      EXPECT_GE(now, last);
      last = now;
    }
    EXPECT_GE(successes, c.fewest);
    EXPECT_LE(successes, c.most);
    EXPECT_FALSE(pacer.limit("h"));
    EXPECT_EQ(pacer.running("h"), 0u);
    // Lowered again later: the run has spoken of this host already.
    EXPECT_FALSE(pacer.ended("h", pacer.started("h"), Answer::kTooMany));
    EXPECT_EQ(pacer.limit("h"), 1u);
  }
}

}  // namespace
}  // namespace plenvik
