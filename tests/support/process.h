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

}  // namespace plenvik::testing
