// Text helpers shared by the command line, the manifest reader, the rewriter and the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plenvik {

// `text` without the leading and trailing characters that Unicode gives the White_Space
// property (ASCII blanks, NEL, no-break space, the U+2000 range, line/paragraph separators...).
std::string_view trimUnicodeSpace(std::string_view text);

// Decimal digits alone (no sign, blank or point) as a number; none for anything else, and none
// for a number past 64 bits.
std::optional<uint64_t> decimalDigits(std::string_view text);

// ASCII letters folded to lower case; other bytes (UTF-8 included) stay as they are.
inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowerAscii(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
// Whether `text` begins with `lowerPrefix` (given in lower case), ASCII letters of `text` folded.
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view lowerPrefix);

// One UTF-8 character at text[i]: its length, with its code point in `cp`; 0 when the bytes there
// are cut off, broken, overlong, a surrogate or beyond U+10FFFF.
std::size_t utf8At(std::string_view text, std::size_t i, uint32_t& cp);
// Appends the UTF-8 encoding of a code point.
void appendUtf8(std::string& out, uint32_t cp);

// The parts of an XML qualified name: the prefix (empty when there is none) and the local name.
std::string_view prefixOf(std::string_view qname);
std::string_view localNameOf(std::string_view qname);
// Whether an attribute name declares a namespace ("xmlns" or "xmlns:prefix").
inline bool isNamespaceDeclaration(std::string_view qname) {
  return qname == "xmlns" || qname.starts_with("xmlns:");
}

// Whether a reference is written as an absolute http or https URL, scheme in lower case as the
// rewriting rules match it.
inline bool startsWithHttp(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

// `text` with a leading ASCII capital lowered, unless it begins an initialism ("SSL ..."):
// system messages ("No such file") read as the tail of our own ("open x: no such file").
std::string lowerFirst(std::string text);

}  // namespace plenvik
