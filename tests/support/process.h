// Runs the real binary for end-to-end tests and captures what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace plenvik::testing {

struct Finished {
  int status = -1;  // the exit status, or -1 when the process did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error (empty under a terminal, where both streams merge)
};

// Runs `program` with `args`, standard input from /dev/null and the default action for SIGPIPE.
// With `terminal`, standard output and standard error are a pseudo-terminal, so the program sees
// a console; otherwise standard output goes to `outFd` when one is given.
Finished runProgram(const std::string& program, const std::vector<std::string>& args,
                    bool terminal = false, int outFd = -1);
// The same with a command that may carry its own leading arguments ("wine", "x.exe").
Finished runProgram(const std::vector<std::string>& command, const std::vector<std::string>& args,
                    bool terminal = false, int outFd = -1);

// How the end-to-end tests run the tool: `builtBinary`, or the command that PLENVIK_COMMAND
// names, words separated by blanks ("wine /path/build-win/plenvik.exe" runs the Windows exe).
std::vector<std::string> toolCommand(const std::string& builtBinary);
// Whether PLENVIK_WINDOWS_PATHS asks for the tool's paths in Windows form (Z: being the root
// of this machine's file system under wine).
bool toolTakesWindowsPaths();
// A path of this machine as the tool is given it, and the summary's entry path for an output
// directory given so and a slash-separated local path below it.
std::string toolPath(const std::string& path);
std::string shownEntry(const std::string& toolOutDir, const std::string& localPath);

}  // namespace plenvik::testing
