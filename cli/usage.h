// The help that users see: the banner, then a fixed usage text. It is shown for -h, when -url or
// -out is missing, and after every refused command line.
#pragma once

#include <string_view>

#include "platform/console.h"

namespace plenvik {

// Starts with a line break so that an empty line follows the banner; has no final line break.
extern const std::string_view kUsageText;

// Writes the banner and kUsageText with one line break after it to standard output.
void usage(const Console& console);

}  // namespace plenvik
