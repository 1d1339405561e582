// The real binary's command line: what reaches standard output, standard error and the exit
// status when the usage is shown or the command line is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "cli/usage.h"
#include "tests/support/banner.h"
#include "tests/support/process.h"

namespace plenvik {
namespace {

using testing::Finished;
using testing::runProgram;

// Standard output is a file, so the banner is the plain one; the usage text is the binary's own.
const std::string kUsage = testing::plainBanner() + std::string(kUsageText) + "\n";

Finished runPlenvik(const std::vector<std::string>& args, int outFd = -1) {
  return runProgram(testing::toolCommand(PLENVIK_BINARY), args, false, outFd);
}

std::string label(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "]";
  return text;
}

TEST(CommandLineTest, ShowsTheUsageWithStatusZeroForHelpOrAMissingOption) {
  const std::vector<std::string> cases[] = {
      {},
      {"-url", "https://example.com/vod/manifest.mpd"},
      {"-h"},
      {"--help=1", "-bogus"},
      {"-out", "dir", "--url="},
      {"-force", "false", "-url", "A", "-out", "B"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(label(args));
    const Finished finished = runPlenvik(args);
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.out, kUsage);
    EXPECT_EQ(finished.err, "");
  }
}

TEST(CommandLineTest, RefusesABadCommandLineWithOneLineAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-url", "A", "-out", "B", "--nope=1"}, "flag provided but not defined: -nope"},
      {{"-workers", "abc"}, "invalid value \"abc\" for flag -workers: parse error"},
      {{"--workers=abc", "-url", "A", "-out", "B"},
       "invalid value \"abc\" for flag -workers: parse error"},
      {{"-url", "A", "-out", "B", "-workers", "0"},
       "invalid value \"0\" for flag -workers: must be at least 1"},
      {{"--url", "A", "--out"}, "flag needs an argument: -out"},
      {{"---url", "A"}, "bad flag syntax: ---url"},
      {{"--force=maybe"}, "invalid boolean value \"maybe\" for -force: parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(label(c.args));
    const Finished finished = runPlenvik(c.args);
    EXPECT_EQ(finished.status, 2);
    EXPECT_EQ(finished.err, c.message + "\n");
    EXPECT_EQ(finished.out, kUsage);
  }
}

TEST(CommandLineTest, VersionNamesTheProgramAndItsLibraries) {
  for (const char* option : {"-version", "--version"}) {
    SCOPED_TRACE(option);
    // Before a missing -url is noticed, like -h.
    const Finished finished = runPlenvik({option});
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.err, "");
    std::istringstream lines(finished.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 4u) << finished.out;
    const char* const starts[] = {"plenvik ", "libcurl ", "expat ", "RE2 "};
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i].starts_with(starts[i])) << got[i];
      // A version, not a placeholder: it begins with a digit.
      EXPECT_TRUE(got[i].size() > std::string(starts[i]).size() &&
                  std::isdigit(static_cast<unsigned char>(got[i][std::string(starts[i]).size()])))
          << got[i];
    }
    // The TLS backend that libcurl was built with.
    EXPECT_NE(got[1].find(" ("), std::string::npos) << got[1];
  }
}

TEST(CommandLineTest, AReaderThatHasGoneDoesNotKillTheProcess) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);  // nobody will ever read: every write to ends[1] fails
  const Finished finished = runPlenvik({"-h"}, ends[1]);
  close(ends[1]);
  EXPECT_EQ(finished.status, 0) << "ended by a signal (-1) or with another status";
}

}  // namespace
}  // namespace plenvik
