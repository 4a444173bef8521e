#include "core/layout/worker_team.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <stdexcept>

namespace tolvar::core::layout {
namespace {

TEST(WorkerTeam, RunsEveryWorkerEachRoundOnTheSameThreads) {
  auto team = WorkerTeam::start(4, "team-test", false, "test thread panicked");
  ASSERT_TRUE(team.has_value());
  std::vector<std::thread::id> first(4), later(4);
  std::atomic<int> calls{0};
  ASSERT_TRUE((*team)->run([&](std::size_t i) { first[i] = std::this_thread::get_id(); ++calls; }).has_value());
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE((*team)->run([&](std::size_t i) { later[i] = std::this_thread::get_id(); ++calls; }).has_value());
  }
  EXPECT_EQ(calls.load(), 51 * 4);
  EXPECT_EQ(first, later);
}

TEST(WorkerTeam, AThrowingWorkerFailsTheRoundAfterTheOthersFinish) {
  auto team = WorkerTeam::start(3, "team-test", false, "test thread panicked");
  ASSERT_TRUE(team.has_value());
  std::atomic<int> finished{0};
  auto result = (*team)->run([&](std::size_t i) {
    if (i == 1) throw std::runtime_error("boom");
    ++finished;
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().chain(), "test thread panicked: boom");
  EXPECT_EQ(finished.load(), 2);
}

TEST(WorkerTeam, BackgroundWorkersLowerOnlyTheirOwnPriority) {
  const int before = ::getpriority(PRIO_PROCESS, 0);
  auto team = WorkerTeam::start(2, "team-test", true, "test thread panicked");
  ASSERT_TRUE(team.has_value());
  std::vector<int> seen(2);
  ASSERT_TRUE((*team)->run([&](std::size_t i) { seen[i] = ::getpriority(PRIO_PROCESS, 0); }).has_value());
  EXPECT_EQ(seen[0], std::max(before, 10));
  EXPECT_EQ(seen[1], std::max(before, 10));
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), before);
}

}  // namespace
}  // namespace tolvar::core::layout
