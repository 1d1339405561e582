// The console report's fixed pieces shared by the run and the usage text.
#pragma once

#include <string_view>

#include "platform/console.h"

namespace plenvik {

inline constexpr std::string_view kTitle = "Plenvik";
inline constexpr std::string_view kTagline = "DASH download tools";

// Whether standard output is a console (a character device).
bool isTTY(const Console& console);

// The banner: an empty line, the title line and a rule; coloured only on a console.
void brandStart(const Console& console, std::string_view title, std::string_view tagline);

}  // namespace plenvik
