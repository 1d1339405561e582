#include "platform/big_alloc.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace plenvik {
namespace {

constexpr size_t kHugePage = 2u << 20;
// Below this an array is not worth a huge page of its own.
constexpr size_t kBigEnough = 4u << 20;

[[maybe_unused]] size_t roundUp(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* allocateBig(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kBigEnough && bytes <= static_cast<size_t>(-1) - kHugePage) {
    void* block = std::aligned_alloc(kHugePage, roundUp(bytes));
    if (!block) throw std::bad_alloc();
    madvise(block, roundUp(bytes), MADV_HUGEPAGE);  // a hint: refused, it is ordinary memory
    return block;
  }
#endif
  return ::operator new(bytes);
}

void releaseBig(void* block, [[maybe_unused]] size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kBigEnough && bytes <= static_cast<size_t>(-1) - kHugePage) {
    std::free(block);
    return;
  }
#endif
  ::operator delete(block);
}

}  // namespace plenvik
