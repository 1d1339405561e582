// A test that cannot run here is a visible skip with its reason, as in the end-to-end drivers
// (tests/support/harness.py): under CI=true, where what it lacks is a broken install step, the
// skip is a failure instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace plenvik::testing {

inline bool inCI() {
  const char* ci = std::getenv("CI");
  const std::string_view value = ci ? ci : "";
  return value == "true" || value == "1" || value == "yes";
}

}  // namespace plenvik::testing

// Skips the current test with `reason` (anything streamable), or fails it under CI=true.
#define PLENVIK_SKIP(reason)                                                      \
  do {                                                                            \
    if (::plenvik::testing::inCI()) {                                             \
      FAIL() << "skipped under CI=true, where it must run: " << reason;           \
    }                                                                             \
    GTEST_SKIP() << reason;                                                       \
  } while (false)
