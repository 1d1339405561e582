// The Windows console's Ctrl-C and Ctrl-Break reach the interrupt watch, and leave the process
// running, as SIGINT does on POSIX (interrupt_test.cpp).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <chrono>

#include "platform/interrupt.h"

namespace plenvik {
namespace {

TEST(ConsoleControl, CtrlCAndCtrlBreakAreCountedNotTheEnd) {
  const InterruptWatch watch;
  // Sent to every process of this console; one is made when the tests run without one.
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) &&
      (!::AllocConsole() || !::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)))
    GTEST_SKIP() << "no console to send Ctrl-C through (error " << ::GetLastError() << ")";
  // The system runs the handler on a thread of its own: wait for it.
  EXPECT_TRUE(watch.sleepUnlessInterrupted(std::chrono::seconds(5), 0));
  EXPECT_EQ(watch.count(), 1);
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0));
  EXPECT_TRUE(watch.sleepUnlessInterrupted(std::chrono::seconds(5), 1));
  EXPECT_EQ(watch.count(), 2);
}

}  // namespace
}  // namespace plenvik
#endif
