// An allocator for the few arrays that grow to tens of megabytes (the URLs of a long
// presentation, the entries of its timeline). Where the system has transparent huge pages on
// request, such an array is placed on 2 MiB boundaries and asks for them: filling it then
// costs one page fault per 2 MiB instead of one per 4 KiB, which on a virtual machine was a
// third of the time spent reading a million-segment timeline.
#pragma once

#include <cstddef>
#include <new>

namespace plenvik {

void* allocateBig(size_t bytes);
void releaseBig(void* block, size_t bytes) noexcept;

template <typename T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <typename U>
  BigAllocator(const BigAllocator<U>&) noexcept {}  // NOLINT: converting, like std::allocator

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocateBig(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { releaseBig(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const BigAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace plenvik
