/*
 * Trims, folds, compares and parses text, and decodes or encodes UTF-8 one character at a time.
 * The functions share no state. Trimming and splitting a qualified name return views into the
 * caller's bytes, which must outlive the result, while the functions returning std::string build
 * their own. Bad input to utf8At and decimalDigits is reported through the return value, 0 or
 * nullopt, and not by an exception.
 */
#include "platform/text.h"

#include <array>

namespace plenvik {
namespace {

// UTF-8 encodings of every Unicode White_Space character.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

size_t leadingSpace(std::string_view text) {
  for (const std::string_view space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// A UTF-8 encoding is never the tail of another character's, so matching from the end is safe.
size_t trailingSpace(std::string_view text) {
  for (const std::string_view space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

// Each pass drops one whole character. The loops end because the helpers return 0 when nothing
// matches, as on empty text.
std::string_view trimUnicodeSpace(std::string_view text) {
  while (const size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (const size_t n = trailingSpace(text)) text.remove_suffix(n);
  return text;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Folding keeps the byte count, so different lengths settle it and the loop can index both.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    // Only `text` is folded, so a capital in `lowerPrefix` can never match.
    if (asciiLower(text[i]) != lowerPrefix[i]) return false;
  }
  return true;
}

// `i` must be below text.size(), as the lead byte is read unchecked. `cp` may be overwritten even
// when 0 is returned.
std::size_t utf8At(std::string_view text, std::size_t i, uint32_t& cp) {
  const auto b = static_cast<unsigned char>(text[i]);
  const std::size_t n = b < 0x80             ? 0
                        : (b & 0xE0) == 0xC0 ? 1
                        : (b & 0xF0) == 0xE0 ? 2
                        : (b & 0xF8) == 0xF0 ? 3
                                             : 4;
  // n counts the bytes after the lead; 4 marks a byte that cannot start a character.
  if (n == 4 || i + n >= text.size()) return 0;
  cp = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k <= n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  // Refuses encodings longer than needed: C0 80 decodes to 0, below 0x80.
  const uint32_t minimum = n == 1 ? 0x80 : n == 2 ? 0x800 : n == 3 ? 0x10000 : 0;
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n + 1;
}

// U+00E9 takes the two-byte branch and becomes C3 A9.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view prefixOf(std::string_view qname) {
  const size_t colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

std::string_view localNameOf(std::string_view qname) {
  const size_t colon = qname.find(':');
  // Cut at the first colon, as in prefixOf: "a:b:c" gives "a" and "b:c".
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string lowerFirst(std::string text) {
  // An initialism ("SSL certificate problem", "URL using bad format") keeps its capitals.
  const bool initialism = text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z';
  if (!text.empty() && !initialism) text[0] = asciiLower(text[0]);
  return text;
}

std::optional<uint64_t> decimalDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, which would wrap: after 1844674407370955161 a 5 still fits, a 6
    // does not.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace plenvik
