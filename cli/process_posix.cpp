/*
 * Sets process-wide signal and allocator behaviour on POSIX, and copies the arguments into strings
 * of their own.
 */
#include <csignal>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli/process.h"

namespace plenvik {

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void returnFreedLargeBlocks() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // With argc 0 the range below would start past its end.
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace plenvik
