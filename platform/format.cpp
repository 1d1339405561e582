#include <cstdarg>
#include <cstdio>

#include "platform/format.h"

// msvcrt's own vsnprintf knows no "%zu" or "%lld" on older Windows; mingw-w64's formatter does.
#if defined(__MINGW32__) && !__USE_MINGW_ANSI_STDIO
#error "build with __USE_MINGW_ANSI_STDIO=1: the messages use C99 conversions"
#endif

namespace plenvik {

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // vsnprintf leaves its va_list unusable, so measuring gets a copy.
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  va_end(args);
  return text;
}

}  // namespace plenvik
