// The real binary's command line: what reaches standard output, standard error and the exit
// status when the usage is shown or the command line is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/usage.h"
#include "tests/support/banner.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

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

TEST(CommandLineTest, ShowsTheUsageWithStatusZeroForHelp) {
  const std::vector<std::string> cases[] = {{"-h"}, {"--help=1", "-bogus"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(label(args));
    const Finished finished = runPlenvik(args);
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.out, kUsage);
    EXPECT_EQ(finished.err, "");
  }
}

// A command line that cannot run fails: the usage, then one line naming what is missing.
TEST(CommandLineTest, AMissingUrlOrOutShowsTheUsageNamesItAndFails) {
  const std::string both =
      "plenvik: -url and -out are missing (the manifest's URL and the directory for the copy)\n";
  const std::string out = "plenvik: -out is missing (the directory for the copy)\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, both},
      {{"-url", "https://example.com/vod/manifest.mpd"}, out},
      {{"-out", "dir", "--url="}, "plenvik: -url is missing (the manifest's URL)\n"},
      {{"-force", "false", "-url", "A", "-out", "B"}, both},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(label(args));
    const Finished finished = runPlenvik(args);
    EXPECT_EQ(finished.status, 2);
    EXPECT_EQ(finished.out, kUsage);
    EXPECT_EQ(finished.err, message);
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
      {{"-url", "A", "-out", "B", "-tries", "0"},
       "invalid value \"0\" for flag -tries: must be at least 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(label(c.args));
    const Finished finished = runPlenvik(c.args);
    EXPECT_EQ(finished.status, 2);
    EXPECT_EQ(finished.err, c.message + "\n");
    EXPECT_EQ(finished.out, kUsage);
  }
}

// cmd's -out "D:\copies\" reaches the program as D:\copies" and the rest of the line: the
// Windows exe refuses a path with a quote and says how to write it; on POSIX such a name is a
// name like any other (here -url is missing).
TEST(CommandLineTest, AQuoteInTheOutputPathIsRefusedOnWindows) {
  const Finished finished = runPlenvik({"-out", "D:\\copies\" -workers 4"});
  EXPECT_EQ(finished.status, 2);
  EXPECT_EQ(finished.out, kUsage);
  if (testing::toolTakesWindowsPaths()) {
    EXPECT_EQ(finished.err,
              "plenvik: -out holds a double quote (\"), which no Windows path can: a backslash "
              "right before a closing quote keeps the quote in the value, so -out \"D:\\copies\\\" "
              "takes the quote and what follows into the path; write -out \"D:\\copies\" or -out "
              "\"D:\\copies\\\\\"\n");
  } else {
    EXPECT_EQ(finished.err, "plenvik: -url is missing (the manifest's URL)\n");
  }
}

// A CA bundle or a cookie file that cannot be used refuses the run with one line, before the
// banner: the option's file, else the variable's.
TEST(CommandLineTest, ACaBundleOrCookieFileThatCannotBeUsedRefusesTheRun) {
  testing::TempDir dir;
  testing::writeFile(dir / "notes.txt", "no certificate here\n");
  testing::writeFile(dir / "cookies.txt", "# Netscape HTTP Cookie File\nexample.com TRUE / FALSE 0 a b\n");
  const std::string missing = testing::toolPath((dir / "missing.pem").string());
  const std::string notes = testing::toolPath((dir / "notes.txt").string());
  const std::string cookies = testing::toolPath((dir / "cookies.txt").string());
  const std::string out = testing::toolPath((dir / "copy").string());
  struct Case {
    std::vector<std::string> args;
    std::string variable;  // CURL_CA_BUNDLE
    std::string err;       // its beginning
  } cases[] = {
      {{"-cacert", missing}, "", "plenvik: cannot read the CA bundle (-cacert): open " + missing},
      {{"-cacert", notes}, "",
       "plenvik: the CA bundle " + notes + " (-cacert) holds no PEM certificate"},
      {{}, notes, "plenvik: the CA bundle " + notes + " (from CURL_CA_BUNDLE) holds no PEM"},
      {{"-cookies", cookies}, "",
       "plenvik: the cookie file " + cookies + " is not a Netscape cookie file: line 2: expected "
       "7 fields separated by tabs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(label(c.args) + c.variable);
    std::vector<std::string> args{"-url", "http://127.0.0.1:9/m.mpd", "-out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.variable.empty()) {
      unsetenv("CURL_CA_BUNDLE");
    } else {
      setenv("CURL_CA_BUNDLE", c.variable.c_str(), 1);
    }
    const Finished finished = runPlenvik(args);
    unsetenv("CURL_CA_BUNDLE");
    EXPECT_EQ(finished.status, 2);
    EXPECT_EQ(finished.out, "");
    EXPECT_TRUE(finished.err.starts_with(c.err)) << finished.err;
    EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "copy"));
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
