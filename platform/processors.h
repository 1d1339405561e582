// How many processors this process may run on, which is what sizing a pool of busy threads
// needs: a CPU affinity mask (taskset, a container's cpuset) leaves fewer than the machine has,
// and threads beyond them only take turns on the same cores.
#pragma once

#include <cstddef>

namespace plenvik {

// At least 1.
size_t usableProcessors();

}  // namespace plenvik
