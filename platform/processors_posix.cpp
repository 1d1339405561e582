#include <sched.h>

#include <algorithm>
#include <thread>

#include "platform/processors.h"

namespace plenvik {

size_t usableProcessors() {
  const size_t machine = std::max<size_t>(std::thread::hardware_concurrency(), 1);
#ifdef __linux__
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    // Past CPU_SETSIZE processors the call fails (EINVAL) and the machine's count stands.
    if (count > 0) return std::min(static_cast<size_t>(count), machine);
  }
#endif
  return machine;
}

}  // namespace plenvik
