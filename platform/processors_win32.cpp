#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "platform/processors.h"

namespace plenvik {

size_t usableProcessors() {
  const size_t machine = std::max<size_t>(std::thread::hardware_concurrency(), 1);
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    // The mask covers the process's processor group only, which is all it runs on by default.
    const size_t count = static_cast<size_t>(std::popcount(static_cast<unsigned long long>(process)));
    return std::clamp<size_t>(count, 1, machine);
  }
  return machine;
}

}  // namespace plenvik
