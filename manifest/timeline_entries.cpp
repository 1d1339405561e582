/*
 * Stores timeline entries as length-prefixed texts in a list of character chunks and reads them
 * back as views. push_back measures an entry, opens a new chunk if the last lacks room, and writes
 * t, d and r in the order the iterator takes them. Reserved chunks are not outgrown, so views stay
 * valid while the container grows.
 */
#include "manifest/timeline_entries.h"

#include <algorithm>
#include <cstring>

namespace plenvik {
namespace {

constexpr size_t kFirstChunk = 256;
constexpr size_t kLargestChunk = 4u << 20;
constexpr unsigned char kLongText = 255;  // the length follows in four bytes

// Must agree with putText, since push_back reserves by it: 254 characters take one length byte,
// 255 take five.
size_t lengthBytes(size_t size) { return size < kLongText ? 1 : 5; }

char* putText(char* at, std::string_view text) {
  if (text.size() < kLongText) {
    *at++ = static_cast<char>(text.size());
  } else {
    *at++ = static_cast<char>(kLongText);
    const uint32_t size = static_cast<uint32_t>(text.size());
    // Copied bytewise because the position may be unaligned.
    std::memcpy(at, &size, sizeof size);
    at += sizeof size;
  }
  // An empty view may hold a null pointer, which memcpy must not get.
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

const char* takeText(const char* at, std::string_view& text) {
  size_t size = static_cast<unsigned char>(*at++);
  if (size == kLongText) {
    uint32_t longSize = 0;
    std::memcpy(&longSize, at, sizeof longSize);
    at += sizeof longSize;
    size = longSize;
  }
  text = std::string_view(at, size);
  return at + size;
}

}  // namespace

void TimelineEntries::push_back(std::string_view t, std::string_view d, std::string_view r) {
  // A document's attribute never comes near 4 GiB; a longer text is cut rather than misread.
  const auto bounded = [](std::string_view text) {
    return text.substr(0, std::min<size_t>(text.size(), UINT32_MAX));
  };
  t = bounded(t);
  d = bounded(d);
  r = bounded(r);
  const size_t need = lengthBytes(t.size()) + t.size() + lengthBytes(d.size()) + d.size() +
                      lengthBytes(r.size()) + r.size();
  // An entry never straddles two chunks; room too small for it stays unused.
  if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < need) {
    const size_t grown = chunks_.empty() ? kFirstChunk
                                         : std::min(kLargestChunk, chunks_.back().capacity() * 2);
    // A text beyond the largest chunk size gets a chunk of its own size.
    chunks_.emplace_back().reserve(std::max(grown, need));
  }
  Chunk& chunk = chunks_.back();
  const size_t from = chunk.size();
  chunk.resize(from + need);  // within the capacity: nothing already written moves
  char* at = chunk.data() + from;
  at = putText(at, t);
  at = putText(at, d);
  putText(at, r);
  ++size_;
}

TimelineEntries::Iterator::Iterator(const TimelineEntries* owner, size_t chunk, size_t at)
    : owner_(owner), chunk_(chunk), at_(at) {
  read();
}

void TimelineEntries::Iterator::read() {
  // The end position has nothing to read.
  if (chunk_ >= owner_->chunks_.size()) return;
  const Chunk& chunk = owner_->chunks_[chunk_];
  const char* at = chunk.data() + at_;
  at = takeText(at, entry_.T);
  at = takeText(at, entry_.D);
  at = takeText(at, entry_.R);
  next_ = static_cast<size_t>(at - chunk.data());
}

void TimelineEntries::Iterator::advance() {
  at_ = next_;
  // Moving to offset 0 of the next chunk makes the last step equal end().
  if (at_ == owner_->chunks_[chunk_].size()) {
    ++chunk_;
    at_ = 0;
  }
  read();
}

}  // namespace plenvik
