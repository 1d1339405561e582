/*
 * Checks the colour rule against a table of environment values, where nullptr stands for an unset
 * variable.
 */
#include <gtest/gtest.h>

#include "platform/console.h"

namespace plenvik {
namespace {

TEST(ConsoleColour, NoColorOfAnyValueAndADumbTerminalTurnItOff) {
  struct Case {
    const char* noColor;
    const char* term;
    bool allowed;
  };
  // "0" still turns colour off, and "dumber" shows that the whole terminal name is compared.
  const Case cases[] = {
      {nullptr, nullptr, true},  {nullptr, "xterm-256color", true}, {"", "xterm", true},
      {"1", "xterm", false},     {"0", nullptr, false},             {nullptr, "dumb", false},
      {nullptr, "dumber", true},
  };
  for (const Case& c : cases) {
    // A null pointer must not reach std::string, hence the "(unset)" text.
    SCOPED_TRACE(std::string(c.noColor ? c.noColor : "(unset)") + " / " +
                 (c.term ? c.term : "(unset)"));
    EXPECT_EQ(colourAllowedBy(c.noColor, c.term), c.allowed);
  }
}

}  // namespace
}  // namespace plenvik
