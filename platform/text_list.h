// An append-only list of texts kept back to back in large blocks, each behind its length: a
// million URLs cost their bytes, a byte or two of length and a 4-byte place each, with no
// allocation per text. Sorting and de-duplicating move only the places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/big_alloc.h"

namespace plenvik {

class TextList {
 public:
  TextList() = default;
  TextList(const TextList&) = delete;
  TextList& operator=(const TextList&) = delete;
  TextList(TextList&&) noexcept = default;
  TextList& operator=(TextList&&) noexcept = default;

  // Throws std::length_error past 4 GiB of text in all, as a vector does past its max_size.
  void push_back(std::string_view text);

  size_t size() const { return places_.size(); }
  bool empty() const { return places_.empty(); }
  std::string_view operator[](size_t i) const { return textAt(places_[i]); }

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    std::string_view operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++i_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    friend class TextList;
    Iterator(const TextList* list, size_t i) : list_(list), i_(i) {}
    const TextList* list_ = nullptr;
    size_t i_ = 0;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  // Sorts the texts byte by byte and keeps each once. The bytes of dropped duplicates stay in
  // their blocks until the list goes.
  void sortUnique();

 private:
  // A place is a text's offset in one run of 4 MiB stretches; a block larger than that takes as
  // many stretches as it covers.
  static constexpr unsigned kStretchBits = 22;
  static constexpr size_t kStretch = size_t{1} << kStretchBits;

  struct Block {
    struct Release {
      size_t bytes;
      void operator()(char* block) const { releaseBig(block, bytes); }
    };
    std::unique_ptr<char[], Release> bytes;
  };

  std::string_view textAt(uint32_t place) const {
    const auto* at = reinterpret_cast<const unsigned char*>(stretches_[place >> kStretchBits]) +
                     (place & (kStretch - 1));
    size_t size = 0;
    for (unsigned shift = 0;; shift += 7) {
      const unsigned char byte = *at++;
      size |= static_cast<size_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) break;
    }
    return std::string_view(reinterpret_cast<const char*>(at), size);
  }
  void newBlock(size_t atLeast);
  class Sorter;

  std::vector<Block> blocks_;
  std::vector<char*> stretches_;  // by place >> kStretchBits: where that stretch starts
  char* free_ = nullptr;          // the next free byte of the last block
  size_t freeLeft_ = 0;
  uint64_t freePlace_ = 0;        // the place of that byte
  std::vector<uint32_t, BigAllocator<uint32_t>> places_;
};

}  // namespace plenvik
