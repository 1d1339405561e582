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

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = asciiLower(text[0]);
  return text;
}

}  // namespace plenvik
