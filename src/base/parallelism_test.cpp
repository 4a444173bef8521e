#include "base/parallelism.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace tolvar::base {
namespace {

TEST(AvailableParallelism, FollowsTheAffinityMask) {
  const std::uint64_t all = available_parallelism();
  EXPECT_GE(all, 1u);

  // A thread pinned to one CPU sees exactly one, whatever the machine has.
  std::uint64_t pinned = 0;
  std::thread t([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    ASSERT_EQ(::sched_getaffinity(0, sizeof one, &one), 0);
    int first = 0;
    while (!CPU_ISSET(first, &one)) ++first;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    pinned = available_parallelism();
  });
  t.join();
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace tolvar::base
