// UTF-8 read one code point at a time, checked, and converted to and from UTF-16 without ever
// failing: bytes from a server or a file system need not be valid, and nothing that handles
// them may throw or lose the rest of the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plenvik {

// What readUtf8 gives for a byte that does not start a valid sequence (a stray continuation
// byte, a truncated or overlong sequence, a surrogate, a value past U+10FFFF).
inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

struct Utf8Step {
  char32_t code;       // the code point, or kNotUtf8
  std::size_t length;  // bytes read: 1 to 4, 1 for an invalid byte; 0 only for an empty text
};

// The code point at the front of `text`.
Utf8Step readUtf8(std::string_view text);

bool isValidUtf8(std::string_view text);

// Conversions in which what cannot be converted (an invalid byte, a lone surrogate) becomes
// U+FFFD, as Windows' own conversions do.
std::u16string utf16FromUtf8(std::string_view text);
std::string utf8FromUtf16(std::u16string_view text);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t code);

}  // namespace plenvik
