#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plenvik {
namespace {

using Action = CommandLine::Action;

struct Case {
  std::vector<std::string> args = {};
  Action action = Action::kRun;
  std::string message = {};
  std::string url = "A";
  std::string out = "B";
  int64_t workers = 16;
  bool force = false;
  bool insecure = false;
  HeaderMap headers = {};
};

TEST(ReadCommandLineTest, TurnsArgumentsIntoARunTheUsageOrARefusal) {
  const Case cases[] = {
      {.args = {"-url", "A", "-out", "B"}},
      {.args = {"-url", " ", "-out", "B"}, .url = " "},
      {.args = {"--url=A", "--out=B", "--workers=0x20", "--force", "--insecure=true"},
       .workers = 32,
       .force = true,
       .insecure = true},
      {.args = {"-url", "A", "-url", "B", "-out", "C"}, .url = "B", .out = "C"},
      {.args = {"-url", "A", "-out", "B", "extra", "-force"}},
      {.args = {"-url", "A", "-out", "B", "-workers", "1"}, .workers = 1},
      {.args = {"-url", "A", "-H", "X: 1", "-out", "B", "-H", "X:2", "-H", "x: 3", "-H", "bad"},
       .headers = {{"X", "2"}, {"x", "3"}}},
      // The usage, exit 0: help, or -url / -out missing or empty.
      {.args = {}, .action = Action::kUsage},
      {.args = {"-url", "A"}, .action = Action::kUsage},
      {.args = {"-out", "B"}, .action = Action::kUsage},
      {.args = {"-url=", "-out", "B"}, .action = Action::kUsage},
      {.args = {"-force", "false", "-url", "A", "-out", "B"}, .action = Action::kUsage},
      {.args = {"-url", "A", "-out", "B", "--help"}, .action = Action::kUsage},
      // Refused, exit 2.
      {.args = {"-x"}, .action = Action::kRefuse, .message = "flag provided but not defined: -x"},
      {.args = {"-url", "A", "-out"},
       .action = Action::kRefuse,
       .message = "flag needs an argument: -out"},
      {.args = {"-workers", "abc"},
       .action = Action::kRefuse,
       .message = "invalid value \"abc\" for flag -workers: parse error"},
      {.args = {"-url", "A", "-out", "B", "-workers", "0"},
       .action = Action::kRefuse,
       .message = "invalid value \"0\" for flag -workers: must be at least 1"},
      {.args = {"-workers=-3"},
       .action = Action::kRefuse,
       .message = "invalid value \"-3\" for flag -workers: must be at least 1"},
      {.args = {"-insecure=yes"},
       .action = Action::kRefuse,
       .message = "invalid boolean value \"yes\" for -insecure: parse error"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += "[" + arg + "]";
    SCOPED_TRACE(label);
    const CommandLine line = readCommandLine(c.args);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.message, c.message);
    if (c.action != Action::kRun) continue;
    EXPECT_EQ(line.settings.manifestURL, c.url);
    EXPECT_EQ(line.settings.outDir, c.out);
    EXPECT_EQ(line.settings.workers, c.workers);
    EXPECT_EQ(line.settings.force, c.force);
    EXPECT_EQ(line.settings.insecure, c.insecure);
    EXPECT_EQ(line.settings.customHeaders, c.headers);
  }
}

}  // namespace
}  // namespace plenvik
