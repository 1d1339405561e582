/*
 * Measures first, then writes into a string of that size; a formatting error gives an empty
 * string.
 */
#include <cstdarg>
#include <cstdio>

#include "platform/format.h"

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
