/*
 * Converts between UTF-8 and UTF-16 one character at a time, with utf8At decoding and appendUtf8
 * encoding. A zero length from utf8At marks invalid input, which the validator rejects and the
 * converter replaces.
 */
#include "platform/utf8.h"

#include <cstdint>

#include "platform/text.h"

namespace plenvik {

bool isValidUtf8(std::string_view text) {
  uint32_t code = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8At(text, i, code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::u16string utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  uint32_t code = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8At(text, i, code);
    if (length == 0) code = 0xFFFD;
    // Only one byte is skipped after a failure, so decoding resumes at the very next byte and each
    // bad byte gives its own U+FFFD.
    i += length == 0 ? 1 : length;
    if (code < 0x10000) {
      out += static_cast<char16_t>(code);
    } else {
      // U+1F3AC leaves 0xF3AC after the subtraction: the top bits 0x3C give 0xD83C, the low ten
      // 0x3AC give 0xDFAC.
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    uint32_t code = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((uint32_t{unit} - 0xD800) << 10) + (uint32_t{text[i + 1]} - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      code = 0xFFFD;
    }
    appendUtf8(out, code);
  }
  return out;
}

}  // namespace plenvik
