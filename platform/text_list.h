// An append-only list of texts kept back to back in large blocks: a million URLs cost their
// bytes and a 16-byte view each, with no allocation per text. Sorting and de-duplicating move
// only the views.
#pragma once

#include <algorithm>
#include <cstddef>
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

  void push_back(std::string_view text) {
    // Also for an empty first text: there is no block to point into yet.
    if (text.size() > blockLeft_ || blocks_.empty()) newBlock(text.size());
    char* at = blocks_.back().bytes.get() + (blockSize_ - blockLeft_);
    std::copy(text.begin(), text.end(), at);
    blockLeft_ -= text.size();
    views_.emplace_back(at, text.size());
  }

  size_t size() const { return views_.size(); }
  bool empty() const { return views_.empty(); }
  std::string_view operator[](size_t i) const { return views_[i]; }
  auto begin() const { return views_.begin(); }
  auto end() const { return views_.end(); }

  // Sorts the texts byte by byte and keeps each once. The bytes of dropped duplicates stay in
  // their blocks until the list goes.
  void sortUnique();

 private:
  static constexpr size_t kBlock = 4u << 20;

  struct Block {
    struct Release {
      size_t bytes;
      void operator()(char* block) const { releaseBig(block, bytes); }
    };
    std::unique_ptr<char[], Release> bytes;
  };

  void newBlock(size_t atLeast) {
    blockSize_ = std::max(kBlock, atLeast);
    blocks_.push_back(Block{std::unique_ptr<char[], Block::Release>(
        static_cast<char*>(allocateBig(blockSize_)), Block::Release{blockSize_})});
    blockLeft_ = blockSize_;
  }

  std::vector<Block> blocks_;
  size_t blockSize_ = 0;
  size_t blockLeft_ = 0;
  std::vector<std::string_view, BigAllocator<std::string_view>> views_;
};

}  // namespace plenvik
