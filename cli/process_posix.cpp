#include <csignal>

#include "cli/process.h"

namespace plenvik {

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace plenvik
