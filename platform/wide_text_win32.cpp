/*
 * Converts through the Windows API in two calls, the first measuring the result and the second
 * filling a string of that size.
 */
#include <windows.h>

#include <climits>

#include "platform/wide_text.h"

namespace plenvik {

// Invalid UTF-8 becomes U+FFFD rather than failing: console text is shown whatever it holds.
std::wstring wideFromUtf8(std::string_view text) {
  // The API takes lengths as int and fails on a length of zero, so both cases return empty text
  // before the cast.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  // With an explicit length no terminator is needed in the input or counted in the result.
  const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring out(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), wide);
  return out;
}

std::string utf8FromWide(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace plenvik
