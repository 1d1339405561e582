// UTF-8 checked, and converted to and from UTF-16 without ever
// failing: bytes from a server or a file system need not be valid, and nothing that handles
// them may throw or lose the rest of the text.
#pragma once

#include <string>
#include <string_view>

namespace plenvik {

// Reading one character is utf8At, writing one appendUtf8 (text.h).
bool isValidUtf8(std::string_view text);

// Conversions in which what cannot be converted (an invalid byte, a lone surrogate) becomes
// U+FFFD, as Windows' own conversions do.
std::u16string utf16FromUtf8(std::string_view text);
std::string utf8FromUtf16(std::u16string_view text);

}  // namespace plenvik
