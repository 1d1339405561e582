// A text of up to 15 bytes kept inside the object (16 bytes, half a std::string); longer texts
// go to the heap. A long timeline is millions of tiny attribute values, and their size decides
// how much memory reading it takes.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>

namespace plenvik {

class ShortText {
 public:
  ShortText() { bytes_[kTag] = 0; }
  ShortText(std::string_view text) { assign(text); }  // NOLINT: implicit, like std::string
  ShortText(const char* text) : ShortText(std::string_view(text)) {}  // NOLINT
  ShortText(const ShortText& other) : ShortText(other.view()) {}
  ShortText(ShortText&& other) noexcept { take(other); }
  ShortText& operator=(const ShortText& other) {
    if (this != &other) *this = other.view();
    return *this;
  }
  ShortText& operator=(ShortText&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ShortText& operator=(std::string_view text) {
    ShortText copy(text);  // first: `text` may point into this object's own bytes
    return *this = std::move(copy);
  }
  ShortText& operator=(const char* text) { return *this = std::string_view(text); }
  ~ShortText() { release(); }

  std::string_view view() const {
    if (!onHeap()) return std::string_view(bytes_, static_cast<unsigned char>(bytes_[kTag]));
    return std::string_view(heapData(), heapSize());
  }
  operator std::string_view() const { return view(); }  // NOLINT: implicit on purpose
  bool empty() const { return view().empty(); }
  size_t size() const { return view().size(); }

  friend bool operator==(const ShortText& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const ShortText& text) {
    return out << text.view();
  }

 private:
  // Inline, byte 15 holds the length; on the heap, bytes 0-7 the pointer, 8-11 the length and
  // byte 15 the marker.
  static constexpr size_t kTag = 15;
  static constexpr char kHeap = static_cast<char>(0xFF);

  bool onHeap() const { return bytes_[kTag] == kHeap; }
  char* heapData() const {
    char* data = nullptr;
    std::memcpy(&data, bytes_, sizeof data);
    return data;
  }
  uint32_t heapSize() const {
    uint32_t size = 0;
    std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
    return size;
  }
  void assign(std::string_view text) {
    if (text.size() < kTag) {
      // An empty view may have no data at all, which memcpy must not be handed.
      if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
      bytes_[kTag] = static_cast<char>(text.size());
      return;
    }
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX));
    auto owned = std::make_unique<char[]>(size);
    std::memcpy(owned.get(), text.data(), size);
    char* data = owned.release();  // freed in release()
    std::memcpy(bytes_, &data, sizeof data);
    std::memcpy(bytes_ + sizeof data, &size, sizeof size);
    bytes_[kTag] = kHeap;
  }
  void take(ShortText& other) {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[kTag] = 0;  // a heap text now belongs to this one
  }
  void release() {
    if (onHeap()) std::unique_ptr<char[]>(heapData()).reset();
    bytes_[kTag] = 0;
  }

  alignas(8) char bytes_[16];
};

static_assert(sizeof(ShortText) == 16);

}  // namespace plenvik
