#include "platform/text_list.h"

#include <cstdint>
#include <functional>

#include "platform/radix_sort.h"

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
// settles almost every comparison; only equal numbers compare the rest of the texts. The sort
// moves 16-byte pairs of that number and an index, whose room then holds the views in order.
void TextList::sortUnique() {
  if (views_.empty()) return;
  if (std::adjacent_find(views_.begin(), views_.end(), std::greater_equal<>()) == views_.end())
    return;  // in order and each once already
  size_t shared = views_[0].size();
  for (const std::string_view text : views_) {
    size_t n = 0;
    const size_t most = std::min(shared, text.size());
    while (n < most && text[n] == views_[0][n]) ++n;
    shared = n;
  }
  struct Keyed {
    uint64_t key;
    size_t index;
  };
  std::vector<Keyed, BigAllocator<Keyed>> keyed;
  keyed.reserve(views_.size());
  for (size_t i = 0; i < views_.size(); ++i) keyed.push_back({keyAt(views_[i], shared), i});
  sortByKey(
      keyed.data(), keyed.data() + keyed.size(), [](const Keyed& k) { return k.key; },
      [&](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) return a.key < b.key;
        // "ab" and "ab\0" share a key
        return views_[a.index].substr(shared) < views_[b.index].substr(shared);
      });
  // Gathered into the pairs' own room, then copied back in order: independent reads, where
  // following the permutation's cycles would wait on one cache miss after another.
  static_assert(sizeof(Keyed) == sizeof(std::string_view));
  for (Keyed& k : keyed) {
    const std::string_view text = views_[k.index];
    k.key = reinterpret_cast<uintptr_t>(text.data());
    k.index = text.size();
  }
  for (size_t i = 0; i < keyed.size(); ++i)
    views_[i] = std::string_view(reinterpret_cast<const char*>(keyed[i].key), keyed[i].index);
  std::vector<Keyed, BigAllocator<Keyed>>().swap(keyed);
  views_.erase(std::unique(views_.begin(), views_.end()), views_.end());
}

}  // namespace plenvik
