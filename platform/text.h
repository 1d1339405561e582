// Text helpers shared by the command line, the manifest reader and the rewriter.
#pragma once

#include <string>
#include <string_view>

namespace plenvik {

// `text` without the leading and trailing characters that Unicode gives the White_Space
// property (ASCII blanks, NEL, no-break space, the U+2000 range, line/paragraph separators...).
std::string_view trimUnicodeSpace(std::string_view text);

// ASCII letters folded to lower case; other bytes (UTF-8 included) stay as they are.
inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowerAscii(std::string_view text);

// `text` with a leading ASCII capital lowered: system messages ("No such file") read as the
// tail of our own ("open x: no such file").
std::string lowerFirst(std::string text);

}  // namespace plenvik
