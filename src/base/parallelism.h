#pragma once
// How many threads this process may usefully run at once.

#include <cstdint>

namespace tolvar::base {

// The number of CPUs the calling thread may run on (its affinity mask), or 1
// when the kernel will not say. Heavy stages size their worker pools by it.
std::uint64_t available_parallelism();

}  // namespace tolvar::base
