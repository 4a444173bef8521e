#include "engine/startup_services.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/clock.h"
#include "base/version.h"
#include "engine/engine_test_support.h"

namespace tolvar::engine {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

class StartupServicesTest : public EngineFixture {
 protected:
  StartupServicesTest() { detail::reset_startup_services_for_test(); }
  ~StartupServicesTest() override {
    detail::reset_startup_services_for_test();
    base::detail::reset_app_version_for_test();
  }
};

TEST_F(StartupServicesTest, ExitPhasesLogTheirNamesAndHowLongTheyTook) {
  base::FakeClock clock;
  base::ScopedClock use(clock);
  struct Step {
    std::chrono::milliseconds before;
    const char* phase;
    std::optional<PhaseTook> took;
  };
  const Step steps[] = {
      {0ms, "discord", std::nullopt},  // the first phase ends none
      {400ms, "store worker", PhaseTook{"discord", 400}},
      {299ms, "sync", std::nullopt},  // too short to mention
      {300ms, "file moves", PhaseTook{"sync", 300}},
      {1234ms, "update swap", PhaseTook{"file moves", 1234}},
      {5ms, "relaunch", std::nullopt},
      {301ms, "exit", PhaseTook{"relaunch", 301}},
  };
  for (const auto& step : steps) {
    clock.advance(step.before);
    EXPECT_EQ(set_exit_phase(step.phase), step.took) << step.phase;
    EXPECT_EQ(current_exit_phase(), step.phase);
  }
  std::vector<std::string> took;
  for (const auto& line : log_lines()) {
    if (line.starts_with("exit: ")) took.push_back(line);
  }
  EXPECT_EQ(took, (std::vector<std::string>{
                      "exit: \"discord\" took 400 ms",
                      "exit: \"sync\" took 300 ms",
                      "exit: \"file moves\" took 1234 ms",
                      "exit: \"relaunch\" took 301 ms",
                  }));
}

TEST_F(StartupServicesTest, TheQuietGateHoldsWaitersUntilItIsReleased) {
  EXPECT_TRUE(wait_for_background_work(0ms));  // open at start
  hold_background_work();
  EXPECT_FALSE(wait_for_background_work(0ms));

  auto waiter = std::async(std::launch::async, [] { return wait_for_background_work(1h); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  release_background_work();
  EXPECT_TRUE(waiter.get());

  release_background_work();  // already open: nothing changes
  EXPECT_TRUE(wait_for_background_work(0ms));
}

TEST_F(StartupServicesTest, TheQuietGateTimerOpensTheGateAfterItsWait) {
  hold_background_work();
  std::promise<std::chrono::milliseconds> asked;
  std::promise<void> wake;
  auto woken = wake.get_future().share();
  start_quiet_gate_timer([&asked, woken](std::chrono::milliseconds ms) {
    asked.set_value(ms);
    woken.wait();
  });
  EXPECT_EQ(asked.get_future().get(), 600ms);
  // Still waiting: the gate stays shut.
  EXPECT_FALSE(wait_for_background_work(0ms));
  wake.set_value();
  EXPECT_TRUE(wait_for_background_work(1h));
}

TEST_F(StartupServicesTest, TheFirstSessionReasonKeptWins) {
  EXPECT_EQ(last_session_reason(), "");
  store_last_session_reason(std::nullopt);
  EXPECT_EQ(last_session_reason(), "");
  store_last_session_reason("Tolvar closed without shutting down.");
  store_last_session_reason("another");
  EXPECT_EQ(last_session_reason(), "Tolvar closed without shutting down.");
}

TEST_F(StartupServicesTest, TheBannerNamesTheLogAndTheRecordedVersion) {
  base::detail::reset_app_version_for_test();
  EXPECT_EQ(base::app_version(), "0.0.0");
  base::set_app_version("0.3.28");
  base::set_app_version("9.9.9");  // the first one stays
  EXPECT_EQ(base::app_version(), "0.3.28");

  base::detail::reset_log_path_for_test();
  log_start_banner(dir_.path());
  EXPECT_EQ(log_count("— Tolvar 0.3.28 started —"), 1u);
}

}  // namespace
}  // namespace tolvar::engine
