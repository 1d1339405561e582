#include "platform/text_list.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "platform/parallel.h"
#include "platform/radix_sort.h"

namespace plenvik {

void TextList::push_back(std::string_view text) {
  std::array<unsigned char, 10> length{};
  size_t lengthBytes = 0;
  for (size_t rest = text.size();;) {
    const auto low = static_cast<unsigned char>(rest & 0x7F);
    rest >>= 7;
    length[lengthBytes++] = rest ? (low | 0x80) : low;
    if (!rest) break;
  }
  const size_t need = lengthBytes + text.size();
  if (need > freeLeft_) newBlock(need);
  places_.push_back(static_cast<uint32_t>(freePlace_));
  std::memcpy(free_, length.data(), lengthBytes);
  if (!text.empty()) std::memcpy(free_ + lengthBytes, text.data(), text.size());
  free_ += need;
  freeLeft_ -= need;
  freePlace_ += need;
}

void TextList::newBlock(size_t atLeast) {
  const size_t stretches = (std::max(atLeast, kStretch) + kStretch - 1) / kStretch;
  constexpr size_t kMostStretches = (uint64_t{1} << 32) >> kStretchBits;
  if (stretches > kMostStretches - stretches_.size())
    throw std::length_error("TextList: more than 4 GiB of text");
  const size_t bytes = stretches * kStretch;
  blocks_.push_back(Block{std::unique_ptr<char[], Block::Release>(
      static_cast<char*>(allocateBig(bytes)), Block::Release{bytes})});
  char* const start = blocks_.back().bytes.get();
  freePlace_ = stretches_.size() * kStretch;
  for (size_t k = 0; k < stretches; ++k) stretches_.push_back(start + k * kStretch);
  free_ = start;
  freeLeft_ = bytes;
}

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
//
// Sorting (number, place) pairs takes 16 bytes a text beside the list, more than its own
// places and often more than its texts. So a large list is first split by the byte after its
// shared prefix, keeping the order within each part (4 bytes a text of room), and only parts of
// at most a 64th of it are sorted by pairs; a larger part is split again. The parts of the first
// split are sorted on several threads, each with its own room.
class TextList::Sorter {
 public:
  // `repeated` has a byte for each place of the list starting at `base`: the sort sets it for
  // every text equal to the one before it in order, where telling them apart is cheap.
  // `pieceMost`: the largest part sorted by pairs (pieceMostFor the list's size).
  Sorter(const TextList& list, size_t pieceMost, const uint32_t* base, uint8_t* repeated)
      : list_(list), pieceMost_(pieceMost), base_(base), repeated_(repeated) {}
  static size_t pieceMostFor(size_t total) { return std::max(kSmallestPiece, total / 64); }

  // Sorts the `n` places at `first`, whose texts share `known` bytes at least; the parts of the
  // first split go to `threads` threads.
  void sort(uint32_t* first, size_t n, size_t known, int depth, size_t threads = 1) {
    if (n < 2) return;
    const size_t shared = sharedPrefix(first, n, known);
    if (n <= pieceMost_ || depth == 0) {
      sortPiece(first, n, shared);
      return;
    }
    Bounds bounds{};
    if (!split(first, n, shared, bounds)) return;
    markRepeated(first, bounds[1]);
    const auto sortPart = [&](Sorter& sorter, size_t b) {
      sorter.sort(first + bounds[b], bounds[b + 1] - bounds[b], shared + 1, depth - 1);
    };
    if (threads <= 1) {
      for (size_t b = 1; b < kBuckets; ++b) sortPart(*this, b);
      return;
    }
    releaseRoom();  // each thread has room of its own
    std::atomic<size_t> next{1};
    inParts(threads, threads, [&](size_t, size_t, size_t) {
      Sorter own(list_, pieceMost_, base_, repeated_);
      for (size_t b; (b = next++) < kBuckets;) sortPart(own, b);
    });
  }

 private:
  static constexpr size_t kBuckets = 257;  // the text ends after the prefix, or its next byte
  using Bounds = std::array<size_t, kBuckets + 1>;
  static constexpr size_t kSmallestPiece = size_t{1} << 16;

  // The length of the prefix that the texts share; they share `known` bytes at least.
  size_t sharedPrefix(const uint32_t* first, size_t n, size_t known) const {
    const std::string_view head = text(first[0]);
    size_t shared = head.size();
    for (size_t i = 1; i < n && shared > known; ++i) {
      const std::string_view other = text(first[i]);
      size_t at = known;
      const size_t most = std::min(shared, other.size());
      while (at < most && other[at] == head[at]) ++at;
      shared = at;
    }
    return shared;
  }

  // Splits the texts by the byte after their shared prefix, order kept within each part; part b
  // is [bounds[b], bounds[b + 1]), part 0 the texts equal to the prefix (all equal, which the
  // caller marks). False when every text is: they are all equal, and marked so.
  bool split(uint32_t* first, size_t n, size_t shared, Bounds& bounds) {
    std::array<size_t, kBuckets> count{};
    for (size_t i = 0; i < n; ++i) ++count[bucketOf(first[i], shared)];
    if (count[0] == n) {
      markRepeated(first, n);
      return false;
    }
    std::array<size_t, kBuckets> next{};
    for (size_t b = 1; b < kBuckets; ++b) next[b] = next[b - 1] + count[b - 1];
    std::copy(next.begin(), next.end(), bounds.begin());
    bounds[kBuckets] = n;
    if (spare_.size() < n) spare_.resize(n);
    for (size_t i = 0; i < n; ++i) spare_[next[bucketOf(first[i], shared)]++] = first[i];
    std::copy(spare_.begin(), spare_.begin() + static_cast<std::ptrdiff_t>(n), first);
    return true;
  }

  // All but the first of [first, first + n) repeat it.
  void markRepeated(const uint32_t* first, size_t n) {
    for (size_t i = 1; i < n; ++i) repeated_[first + i - base_] = 1;
  }

  void releaseRoom() {
    decltype(spare_)().swap(spare_);
    decltype(keyed_)().swap(keyed_);
  }

  struct Keyed {
    uint64_t key;
    uint32_t place;
  };

  std::string_view text(uint32_t place) const { return list_.textAt(place); }

  size_t bucketOf(uint32_t place, size_t shared) const {
    const std::string_view t = text(place);
    return t.size() > shared ? 1 + static_cast<unsigned char>(t[shared]) : 0;
  }

  void sortPiece(uint32_t* first, size_t n, size_t shared) {
    keyed_.resize(n);
    for (size_t i = 0; i < n; ++i) keyed_[i] = {keyAt(text(first[i]), shared), first[i]};
    sortByKey(
        keyed_.data(), keyed_.data() + n, [](const Keyed& k) { return k.key; },
        [&](const Keyed& a, const Keyed& b) {
          if (a.key != b.key) return a.key < b.key;
          // "ab" and "ab\0" share a key
          return text(a.place).substr(shared) < text(b.place).substr(shared);
        });
    for (size_t i = 0; i < n; ++i) {
      first[i] = keyed_[i].place;
      if (i > 0 && keyed_[i].key == keyed_[i - 1].key &&
          text(keyed_[i].place) == text(keyed_[i - 1].place))
        repeated_[first + i - base_] = 1;
    }
  }

  const TextList& list_;
  const size_t pieceMost_;
  const uint32_t* base_;
  uint8_t* repeated_;
  std::vector<uint32_t, BigAllocator<uint32_t>> spare_;  // where a split gathers its parts
  std::vector<Keyed, BigAllocator<Keyed>> keyed_;        // a piece's pairs, room reused
};

void TextList::sortUnique() {
  const auto ordered = [&] {
    for (size_t i = 1; i < places_.size(); ++i) {
      if (!(textAt(places_[i - 1]) < textAt(places_[i]))) return false;
    }
    return true;
  };
  if (ordered()) return;  // in order and each once already
  constexpr int kMostSplits = 6;  // past that, a part is sorted by pairs whatever its size
  const size_t n = places_.size();
  uint32_t* const base = places_.data();
  std::vector<uint8_t> repeated(n, 0);
  Sorter(*this, Sorter::pieceMostFor(n), base, repeated.data())
      .sort(base, n, 0, kMostSplits, partsFor(n, size_t{1} << 17));
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!repeated[i]) places_[kept++] = places_[i];
  }
  places_.resize(kept);
}

}  // namespace plenvik
