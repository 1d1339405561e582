// What a watch does with the count, the same on every platform; the handlers and the count
// itself are in interrupt_posix.cpp and interrupt_win32.cpp.
#include "platform/interrupt.h"

#include <algorithm>
#include <thread>

namespace plenvik {

int InterruptWatch::count() const { return interruptsSoFar() - start_; }

bool InterruptWatch::sleepUnlessInterrupted(std::chrono::milliseconds d, int seen) const {
  constexpr std::chrono::milliseconds kSlice{20};
  const auto end = std::chrono::steady_clock::now() + d;
  for (;;) {
    if (count() > seen) return true;
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kSlice));
  }
}

}  // namespace plenvik
