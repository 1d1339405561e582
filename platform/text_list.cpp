#include "platform/text_list.h"

#include <cstdint>

namespace plenvik {
namespace {

// The bytes at `from` as a big-endian number, zero-padded: numbers compare like the texts.
uint64_t keyAt(std::string_view text, size_t from) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    key <<= 8;
    if (from + i < text.size()) key |= static_cast<unsigned char>(text[from + i]);
  }
  return key;
}

}  // namespace

// The URLs of one presentation share a long prefix, so plain comparisons spend their time
// re-reading it. The shared prefix is skipped, and the next eight bytes become a number that
// settles almost every comparison; only equal numbers compare the rest of the texts.
void TextList::sortUnique() {
  if (views_.empty()) return;
  size_t shared = views_[0].size();
  for (const std::string_view text : views_) {
    size_t n = 0;
    const size_t most = std::min(shared, text.size());
    while (n < most && text[n] == views_[0][n]) ++n;
    shared = n;
  }
  struct Keyed {
    uint64_t key;
    std::string_view text;
  };
  std::vector<Keyed, BigAllocator<Keyed>> keyed;
  keyed.reserve(views_.size());
  for (const std::string_view text : views_) keyed.push_back({keyAt(text, shared), text});
  std::sort(keyed.begin(), keyed.end(), [shared](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.text.substr(shared) < b.text.substr(shared);  // "ab" and "ab\0" share a key
  });
  for (size_t i = 0; i < keyed.size(); ++i) views_[i] = keyed[i].text;
  views_.erase(std::unique(views_.begin(), views_.end()), views_.end());
}

}  // namespace plenvik
