// printf-style formatting into a std::string: the one formatter for messages and the report.
#pragma once

#include <string>

// mingw-w64's C++ headers route vsnprintf to its own C99 formatter (__USE_MINGW_ANSI_STDIO),
// so the arguments are checked as GNU printf reads them ("%zu", "%lld"), not as msvcrt's would be.
#ifdef __MINGW32__
#define PLENVIK_PRINTF_LIKE(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define PLENVIK_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#endif

namespace plenvik {

std::string format(const char* fmt, ...) PLENVIK_PRINTF_LIKE(1, 2);

}  // namespace plenvik
