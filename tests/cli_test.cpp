// The real binary's command line: what reaches standard output, standard error and the exit
// status when the usage is shown or the command line is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace plenvik {
namespace {

using testing::readFile;
using testing::TempDir;

// Standard output is a file, so the banner is the plain one.
const std::string kUsage =
    std::string("\nPlenvik \u2014 from plenvik.example (DASH download tools)\n") +
    std::string(49, '-') + "\n" + R"(
Usage:
  plenvik -url <manifest.mpd> -out <dir> [options]

Options:
  -url string      manifest MPD URL (http/https, supports cross-domain refs) [required]
  -out string      local output directory (created if missing) [required]
  -workers int     concurrent downloads (default 16)
  -force           re-download even if files already exist
  -insecure        skip TLS certificate verification (self-signed / internal CDN)
  -H "K: V"        custom request header (repeatable; e.g. Referer/Origin to match origin checks)
  -h               show this help

Supported segment addressing:
  SegmentTemplate (with $RepresentationID$/$Number$/$Time$/$Bandwidth$ and
  printf widths like $Number%05d$, incl. SegmentTimeline), SegmentList, and
  plain BaseURL single-file. Nested manifests via Period@xlink:href are
  followed recursively.

Examples:
  plenvik -url "https://example.com/vod/manifest.mpd" -out "media/myvideo"
  plenvik -url "https://.../manifest.mpd" -out "media/v" -workers 32
  plenvik -url "https://.../manifest.mpd" -out "media/v" -H "Referer: https://example.com/"

Offline playback: serve the folder over HTTP, e.g. python3 -m http.server -d <dir> 8000, and open the manifest in a DASH player.
  https://plenvik.example
)";

struct Finished {
  int wait = 0;  // as waitpid reports it
  std::string out;
  std::string err;
};

// Runs the binary with stdout and stderr sent to files (or stdout to outFd when given), the
// default SIGPIPE action restored, and waits for it.
Finished runPlenvik(const std::vector<std::string>& args, int outFd = -1) {
  TempDir dir;
  const std::string outPath = (dir / "out").string();
  const std::string errPath = (dir / "err").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> words = {PLENVIK_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, PLENVIK_BINARY, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  Finished finished;
  EXPECT_EQ(spawned, 0) << "cannot start " << PLENVIK_BINARY;
  if (spawned != 0) return finished;
  while (waitpid(pid, &finished.wait, 0) < 0 && errno == EINTR) {
  }
  finished.out = readFile(outPath);
  finished.err = readFile(errPath);
  return finished;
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
    ASSERT_TRUE(WIFEXITED(finished.wait));
    EXPECT_EQ(WEXITSTATUS(finished.wait), 0);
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
    ASSERT_TRUE(WIFEXITED(finished.wait));
    EXPECT_EQ(WEXITSTATUS(finished.wait), 2);
    EXPECT_EQ(finished.err, c.message + "\n");
    EXPECT_EQ(finished.out, kUsage);
  }
}

TEST(CommandLineTest, AReaderThatHasGoneDoesNotKillTheProcess) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);  // nobody will ever read: every write to ends[1] fails
  const Finished finished = runPlenvik({"-h"}, ends[1]);
  close(ends[1]);
  ASSERT_TRUE(WIFEXITED(finished.wait)) << "ended by signal " << WTERMSIG(finished.wait);
  EXPECT_EQ(WEXITSTATUS(finished.wait), 0);
}

}  // namespace
}  // namespace plenvik
