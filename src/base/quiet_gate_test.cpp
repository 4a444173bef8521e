#include "base/quiet_gate.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>

namespace tolvar::base {
namespace {

using namespace std::chrono_literals;

class QuietGateTest : public testing::Test {
 protected:
  ~QuietGateTest() override {
    release_background_work();
    set_window_wait_limit(kWindowWaitLimit);
  }
};

TEST_F(QuietGateTest, AnOpenGateIsPassedSilently) {
  release_background_work();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(wait_for_window("galaxy chart"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_LT(wait_background_gate(1h), 1s);
}

TEST_F(QuietGateTest, AHeldGateIsWaitedForUpToTheLimitAndTheWaitLogged) {
  hold_background_work();
  set_window_wait_limit(30ms);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(wait_for_window("galaxy kNN graphs"));
  const std::string logged = testing::internal::GetCapturedStderr();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(logged, m, std::regex("perf: galaxy kNN graphs waited ([0-9]+) ms for the window")))
      << logged;
  EXPECT_GE(std::stoi(m[1]), 30);
}

TEST_F(QuietGateTest, ReleasingTheGateWakesEveryWaiter) {
  hold_background_work();
  auto a = std::async(std::launch::async, [] { return wait_background_gate(1h); });
  auto b = std::async(std::launch::async, [] { return wait_for_background_work(std::chrono::hours(1)); });
  EXPECT_EQ(a.wait_for(20ms), std::future_status::timeout);
  release_background_work();
  EXPECT_LT(a.get(), 1h);
  EXPECT_TRUE(b.get());
}

}  // namespace
}  // namespace tolvar::base
