/*
 * Makes writes to a closed pipe fail with an error, and copies argv without the program name.
 */
#include <csignal>

#include "cli/process.h"

namespace plenvik {

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // With argc 0, the range below would end before it starts.
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace plenvik
