#include "base/parallelism.h"

#include <sched.h>

#include <cerrno>

namespace tolvar::base {

std::uint64_t available_parallelism() {
  // Machines with more CPUs than the fixed cpu_set_t holds make the call fail
  // with EINVAL; a larger mask is tried before giving up.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int rc = ::sched_getaffinity(0, size, set);
    const int err = errno;
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return count > 0 ? static_cast<std::uint64_t>(count) : 1;
    if (err != EINVAL) return 1;
  }
  return 1;
}

}  // namespace tolvar::base
