#include "cli/process.h"

namespace plenvik {

// Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
void ignoreBrokenPipe() {}

}  // namespace plenvik
