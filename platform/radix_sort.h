// Sorting by a 64-bit key in place, most significant byte first: records whose keys are digests
// or the leading bytes of texts spread over the buckets at once, where a comparison sort on some
// orders (the numbers of a template, written out in text) falls back to its slow worst case.
// Needs no memory beyond the records.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/parallel.h"

namespace plenvik {

namespace radix {

// The records' bucket sizes by the byte of their keys at `shift`.
template <class T, class Key>
std::array<std::size_t, 256> countByte(const T* first, const T* last, const Key& key, int shift) {
  std::array<std::size_t, 256> count{};
  for (const T* p = first; p != last; ++p) ++count[(key(*p) >> shift) & 0xFF];
  return count;
}

// Moves each record into its bucket by that byte; returns where each bucket ends.
template <class T, class Key>
std::array<std::size_t, 256> partitionByByte(T* first, const Key& key, int shift,
                                             const std::array<std::size_t, 256>& count) {
  const auto digit = [&](const T& record) { return (key(record) >> shift) & 0xFF; };
  std::array<std::size_t, 256> end{};
  std::array<std::size_t, 256> next{};
  std::size_t at = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    next[b] = at;
    at += count[b];
    end[b] = at;
  }
  // Each record is swapped straight into the next free place of its bucket.
  for (std::size_t b = 0; b < 256; ++b) {
    while (next[b] < end[b]) {
      std::size_t d = digit(first[next[b]]);
      while (d != b) {
        std::swap(first[next[b]], first[next[d]++]);
        d = digit(first[next[b]]);
      }
      ++next[b];
    }
  }
  return end;
}

}  // namespace radix

// Sorts [first, last) by `less`, which must order records by key(record) first; records with equal
// keys are left to `less` alone.
template <class T, class Key, class Less>
void sortByKey(T* first, T* last, const Key& key, const Less& less, int shift = 56) {
  constexpr std::size_t kSmall = 48;
  const std::size_t n = static_cast<std::size_t>(last - first);
  if (n <= kSmall || shift < 0) {
    std::sort(first, last, less);
    return;
  }
  const std::array<std::size_t, 256> count = radix::countByte(first, last, key, shift);
  if (std::find(count.begin(), count.end(), n) != count.end()) {
    sortByKey(first, last, key, less, shift - 8);  // every key shares this byte
    return;
  }
  const std::array<std::size_t, 256> end = radix::partitionByByte(first, key, shift, count);
  std::size_t from = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    if (end[b] - from > 1) sortByKey(first + from, first + end[b], key, less, shift - 8);
    from = end[b];
  }
}

// sortByKey with the buckets of its first split sorted on several threads, for arrays of
// millions (the digests of a million places).
template <class T, class Key, class Less>
void sortByKeyInParts(T* first, T* last, const Key& key, const Less& less) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  const std::size_t threads = partsFor(n, std::size_t{1} << 17);
  int shift = 56;
  std::array<std::size_t, 256> count{};
  for (;; shift -= 8) {
    if (threads == 1 || shift < 0) {
      sortByKey(first, last, key, less, shift);
      return;
    }
    count = radix::countByte(first, last, key, shift);
    if (std::find(count.begin(), count.end(), n) == count.end()) break;  // not one shared byte
  }
  const std::array<std::size_t, 256> end = radix::partitionByByte(first, key, shift, count);
  std::atomic<std::size_t> next{0};
  inParts(threads, threads, [&](std::size_t, std::size_t, std::size_t) {
    for (std::size_t b; (b = next++) < 256;) {
      const std::size_t from = b == 0 ? 0 : end[b - 1];
      if (end[b] - from > 1) sortByKey(first + from, first + end[b], key, less, shift - 8);
    }
  });
}

}  // namespace plenvik
