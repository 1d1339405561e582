#include "tests/support/process.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace plenvik::testing {
namespace {

// A command without a "/" in its first word is looked up in PATH ("wine").
// The argument vector of a command, made before fork: a child of a process with threads may
// only make async-signal-safe calls until it execs (another thread may hold the allocator's
// lock at the fork, and under AddressSanitizer a child that allocates then hangs for good).
class Argv {
 public:
  // Only pointers are kept, so the strings of both vectors must stay alive and unchanged until the
  // exec.
  Argv(const std::vector<std::string>& command, const std::vector<std::string>& args) {
    for (const std::string& word : command) pointers_.push_back(const_cast<char*>(word.c_str()));
    for (const std::string& a : args) pointers_.push_back(const_cast<char*>(a.c_str()));
    // execvp() finds the end of the arguments by this null pointer.
    pointers_.push_back(nullptr);
  }
  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<char*> pointers_;
};

// In the child: async-signal-safe calls only.
[[noreturn]] void execProgram(const Argv& argv) {
  // An ignored signal stays ignored across exec, so the child would otherwise inherit a test
  // process's ignored SIGPIPE.
  std::signal(SIGPIPE, SIG_DFL);
  ::execvp(argv.get()[0], argv.get());
  // Reached only when the exec fails. _Exit() skips the exit handlers and stream buffers copied
  // from the parent.
  std::_Exit(127);
}

int exitStatus(pid_t pid) {
  int wait = 0;
  while (::waitpid(pid, &wait, 0) < 0 && errno == EINTR) {
  }
  // A child that calls exit(3) gives 3; one killed by a signal gives -1.
  return WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
}

Finished runOnTerminal(const std::vector<std::string>& program,
                       const std::vector<std::string>& args) {
  const Argv argv(program, args);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // forkpty() has put all three standard streams on the terminal; input is taken off it again.
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    execProgram(argv);
  }
  Finished finished;
  char buffer[4096];
  // The output must be drained before waiting: a child blocked on a full terminal buffer would
  // never exit.
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      finished.out.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed its side
    }
  }
  ::close(master);
  finished.status = exitStatus(pid);
  return finished;
}

}  // namespace

Finished runProgram(const std::string& program, const std::vector<std::string>& args,
                    bool terminal, int outFd) {
  return runProgram(std::vector<std::string>{program}, args, terminal, outFd);
}

Finished runProgram(const std::vector<std::string>& program, const std::vector<std::string>& args,
                    bool terminal, int outFd) {
  if (terminal) return runOnTerminal(program, args);
  // Files take the output without a reader, so waiting first and reading afterwards cannot stall
  // as a full pipe would.
  TempDir dir;
  const std::string outPath = (dir / "out").string();
  const std::string errPath = (dir / "err").string();
  const Argv argv(program, args);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    // With `outFd` no output file is made, and Finished::out stays empty.
    const int out = outFd >= 0 ? outFd : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    execProgram(argv);
  }
  Finished finished;
  finished.status = exitStatus(pid);
  if (outFd < 0) finished.out = readFile(outPath);
  finished.err = readFile(errPath);
  return finished;
}

namespace {

// How the tool is run, as the end-to-end drivers' support module (tests/support/harness.py)
// reads PLENVIK_COMMAND and PLENVIK_WINDOWS_PATHS: a first line "paths windows" or "paths
// native", then the command's words, one a line.
struct ToolRun {
  std::vector<std::string> words;
  bool windowsPaths = false;
};

ToolRun askHarness(const std::string& builtBinary) {
  const Finished told =
      runProgram(PLENVIK_PYTHON, {PLENVIK_HARNESS_PY, "tool-command", "--plenvik", builtBinary});
  ToolRun run;
  std::string_view lines = told.out;
  bool first = true;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    if (first) {
      run.windowsPaths = line == "paths windows";
      first = false;
    } else if (!line.empty()) {
      run.words.emplace_back(line);
    }
  }
  // Without an answer the test runs the built binary, and fails on what that finds.
  if (told.status != 0 || run.words.empty()) run = ToolRun{{builtBinary}, false};
  return run;
}

}  // namespace

// Asked once per process: a test binary runs one build of the tool.
std::vector<std::string> toolCommand(const std::string& builtBinary) {
  static const std::vector<std::string> words = askHarness(builtBinary).words;
  return words;
}

bool toolTakesWindowsPaths() {
  // The same for every build; the binary named only completes the question.
  static const bool windows = askHarness("plenvik").windowsPaths;
  return windows;
}

// Expects an absolute path: "/tmp/a" becomes "Z:\tmp\a".
std::string toolPath(const std::string& path) {
  if (!toolTakesWindowsPaths()) return path;
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

// `toolOutDir` is already in the tool's form: "Z:\out" and "a/b.mp4" give "Z:\out\a\b.mp4".
std::string shownEntry(const std::string& toolOutDir, const std::string& localPath) {
  if (!toolTakesWindowsPaths()) return toolOutDir + "/" + localPath;
  std::string shown = toolOutDir + "\\" + localPath;
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  return shown;
}

}  // namespace plenvik::testing
