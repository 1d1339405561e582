/*
 * Compares, folds and hashes UTF-8 text without regard to letter case. The three text functions
 * draw their code points from the same reader, which keeps equality and hash in agreement. ASCII
 * is folded by arithmetic, and other code points are looked up in a table.
 */
#include "platform/case_fold.h"

#include <algorithm>
#include <iterator>

#include "platform/text.h"

namespace plenvik {
namespace {

struct Fold {
  char32_t code;
  char32_t folded;
};

// The entries must stay sorted by code, because simpleCaseFold finds them by binary search.
constexpr Fold kFolds[] = {
#include "platform/case_fold_table.inc"
};

// Folded code points of a text one at a time; a byte that is not UTF-8 comes out as a value
// past U+10FFFF that no code point takes.
class FoldedReader {
 public:
  explicit FoldedReader(std::string_view text) : text_(text) {}
  bool done() const { return text_.empty(); }
  // Must not be called once done() is true, since it reads the first byte unchecked.
  char32_t next() {
    const unsigned char first = static_cast<unsigned char>(text_.front());
    if (first < 0x80) {
      text_.remove_prefix(1);
      return first >= 'A' && first <= 'Z' ? first + 32 : first;
    }
    uint32_t code = 0;
    const std::size_t length = utf8At(text_, 0, code);
    // An invalid byte is consumed alone so that the reader still advances. Byte 0xE9 comes out as
    // 0x1100E9, and caseFolded subtracts 0x110000 to get it back.
    text_.remove_prefix(length == 0 ? 1 : length);
    return length == 0 ? 0x110000 + first : simpleCaseFold(code);
  }

 private:
  std::string_view text_;
};

}  // namespace

char32_t simpleCaseFold(char32_t code) {
  if (code < 0x80) return code >= 'A' && code <= 'Z' ? code + 32 : code;
  const auto it = std::lower_bound(std::begin(kFolds), std::end(kFolds), code,
                                   [](const Fold& f, char32_t c) { return f.code < c; });
  return it != std::end(kFolds) && it->code == code ? it->folded : code;
}

bool equalsCaseFolded(std::string_view a, std::string_view b) {
  FoldedReader x(a), y(b);
  while (!x.done() && !y.done()) {
    if (x.next() != y.next()) return false;
  }
  // Both must be used up: "a" and "ab" match until the first one ends.
  return x.done() && y.done();
}

std::string caseFolded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  FoldedReader reader(text);
  while (!reader.done()) {
    const char32_t code = reader.next();
    if (code >= 0x110000) {
      out += static_cast<char>(code - 0x110000);
    } else {
      appendUtf8(out, code);
    }
  }
  return out;
}

uint64_t caseFoldedHash(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  const auto mix = [&h](uint64_t byte) {
    h ^= byte;
    h *= 0x100000001b3ULL;
  };
  FoldedReader reader(text);
  while (!reader.done()) {
    const char32_t code = reader.next();
    if (code < 0x80) {
      mix(code);
    } else {
      // Code points past ASCII, and the values for invalid bytes, are mixed in as four bytes,
      // highest first.
      for (int shift = 24; shift >= 0; shift -= 8) mix((code >> shift) & 0xFF);
    }
  }
  return h;
}

}  // namespace plenvik
