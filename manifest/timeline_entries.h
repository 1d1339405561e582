// The S entries of a SegmentTimeline, packed: each entry is its three attribute texts back to
// back, each behind its length. A timeline written out with one entry per segment then costs
// its few bytes of text an entry (four for `<S d="1"/>`), where three strings cost 48, and the
// entries never move once written: they fill chunks that double in size, so growing copies
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/big_alloc.h"

namespace plenvik {

class TimelineEntries {
 public:
  // One entry's t, d and r as written; an attribute left out reads as empty.
  struct Entry {
    std::string_view T;
    std::string_view D;
    std::string_view R;
  };

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entry*;
    using reference = const Entry&;

    Iterator() = default;
    const Entry& operator*() const { return entry_; }
    const Entry* operator->() const { return &entry_; }
    Iterator& operator++() {
      advance();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      advance();
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.chunk_ == b.chunk_ && a.at_ == b.at_;
    }

   private:
    friend class TimelineEntries;
    Iterator(const TimelineEntries* owner, size_t chunk, size_t at);
    void advance();
    void read();

    const TimelineEntries* owner_ = nullptr;
    size_t chunk_ = 0;
    size_t at_ = 0;    // where the current entry starts in its chunk
    size_t next_ = 0;  // where the one after it starts
    Entry entry_;
  };

  TimelineEntries() = default;

  void push_back(std::string_view t, std::string_view d, std::string_view r);
  template <typename S>
  void push_back(const S& s) {  // any record with T, D and R
    push_back(std::string_view(s.T), std::string_view(s.D), std::string_view(s.R));
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Iterator begin() const { return Iterator(this, 0, 0); }
  Iterator end() const { return Iterator(this, chunks_.size(), 0); }

 private:
  using Chunk = std::vector<char, BigAllocator<char>>;
  std::vector<Chunk> chunks_;  // each filled up to its capacity at most, never reallocated
  size_t size_ = 0;
};

}  // namespace plenvik
