/*
 * Checks how InterruptWatch counts interrupts, cuts a sleep short and gives the signal handlers
 * back when it ends. The POSIX tests send real signals to the test process itself, so they are
 * left out on Windows, where only the plain sleep is tested. Each watch counts from its own
 * construction, which is why the tests can follow one another in one process.
 */
#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace plenvik {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(InterruptWatchTest, ASleepWithoutInterruptsLastsItsWholeSpan) {
  const InterruptWatch watch;
  EXPECT_EQ(watch.count(), 0);
  const auto started = steady_clock::now();
  // The second argument is the count already seen; the sleep ends early only once the watch's
  // count is above it.
  EXPECT_FALSE(watch.sleepUnlessInterrupted(milliseconds(120), 0));
  EXPECT_GE(steady_clock::now() - started, milliseconds(120));
  EXPECT_FALSE(watch.sleepUnlessInterrupted(milliseconds(0), 0));
}

#ifndef _WIN32

TEST(InterruptWatchTest, CountsSignalsInsteadOfEndingTheProcess) {
  const InterruptWatch watch;
  // raise returns after the handler has run, so the count can be read at once.
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(watch.count(), 2);  // and the process lives to say so
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(watch.count(), 3);
  // A later watch counts from its own start.
  const InterruptWatch inner;
  EXPECT_EQ(inner.count(), 0);
}

TEST(InterruptWatchTest, ASleepEndsSoonAfterAnInterrupt) {
  const InterruptWatch watch;
  ASSERT_EQ(raise(SIGINT), 0);
  // An interrupt already seen does not end it; one more does.
  const auto started = steady_clock::now();
  std::thread later([] {
    std::this_thread::sleep_for(milliseconds(100));
    // Sent to the process and not to one thread, so either thread may run the handler; the sleep
    // must notice it in both cases.
    kill(getpid(), SIGINT);
  });
  const bool early = watch.sleepUnlessInterrupted(milliseconds(10'000), 1);
  const auto took = steady_clock::now() - started;
  later.join();
  EXPECT_TRUE(early);
  EXPECT_EQ(watch.count(), 2);
  EXPECT_GE(took, milliseconds(100));
  EXPECT_LT(took, milliseconds(100 + 500));  // about 50 ms at most, with room for a busy machine
  // Already past `seen`: at once.
  const auto again = steady_clock::now();
  EXPECT_TRUE(watch.sleepUnlessInterrupted(milliseconds(10'000), 0));
  EXPECT_LT(steady_clock::now() - again, milliseconds(100));
}

int gOwnHandlerCalls = 0;
extern "C" void ownHandler(int) { ++gOwnHandlerCalls; }

TEST(InterruptWatchTest, ItsEndPutsThePreviousHandlersBack) {
  struct sigaction own {}, before {}, beforeTerm {}, after {}, during {};
  own.sa_handler = &ownHandler;
  sigemptyset(&own.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &own, &before), 0);
  ASSERT_EQ(sigaction(SIGTERM, &own, &beforeTerm), 0);
  {
    const InterruptWatch watch;
    // A null new action changes nothing and only reads the current one.
    ASSERT_EQ(sigaction(SIGINT, nullptr, &during), 0);
    EXPECT_NE(during.sa_handler, &ownHandler);
    raise(SIGINT);
    // Still 0: the watch replaces the earlier handler and does not pass signals on to it.
    EXPECT_EQ(gOwnHandlerCalls, 0);
    EXPECT_EQ(watch.count(), 1);
  }
  ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, &ownHandler);
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, &ownHandler);
  raise(SIGTERM);
  EXPECT_EQ(gOwnHandlerCalls, 1);
  sigaction(SIGINT, &before, nullptr);
  sigaction(SIGTERM, &beforeTerm, nullptr);
}

#endif

}  // namespace
}  // namespace plenvik
