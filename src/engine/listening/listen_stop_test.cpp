#include "engine/listening/listen_stop.h"

#include <gtest/gtest.h>

#include <thread>

namespace tolvar::engine::listening {
namespace {

using namespace std::chrono_literals;

class ListenControlTest : public ::testing::Test {
 protected:
  void SetUp() override { detail::reset_listen_control_for_test(); }
  void TearDown() override { detail::reset_listen_control_for_test(); }
};

// Long waits that only a wake can end: a test that hangs here has lost one.
constexpr auto kForever = 3600s;

TEST_F(ListenControlTest, EveryWakeEndsOneWait) {
  // A wake given while the pass is busy ends its next wait at once, and is used up by it.
  wake_listen_pass();
  EXPECT_TRUE(wait_for_wake(kForever));
  EXPECT_FALSE(wait_for_wake(0s));

  const std::function<void()> wakers[] = {
      [] { wake_listen_pass(); },
      [] { stop_listen_pass(); },
      [] { record_listen_answer(false); },
      [] {
        set_idle_waiting(true);
        wake_listen_if_idle();
      },
      [] {
        set_device_verdict(25, true);
        note_now_playing(true, "/m/a.flac");
        note_now_playing(false, std::nullopt);
      },
  };
  for (const auto& waker : wakers) {
    std::jthread other(waker);
    EXPECT_TRUE(wait_for_wake(kForever));
  }
  EXPECT_TRUE(listen_pass_stop().stop.load());
}

TEST_F(ListenControlTest, WakesThatDontApply) {
  wake_listen_if_idle();  // not in the idle wait
  note_now_playing(true, "/m/a.flac");
  note_now_playing(false, std::nullopt);  // playback stopped on a machine that isn't weak
  EXPECT_FALSE(wait_for_wake(0s));
}

TEST_F(ListenControlTest, NowPlaying) {
  EXPECT_FALSE(now_playing_path());
  note_now_playing(true, "/m/a.flac");
  EXPECT_TRUE(music_playing());
  EXPECT_EQ(now_playing_path(), "/m/a.flac");
  note_now_playing(true, "/m/b.flac");
  EXPECT_EQ(now_playing_path(), "/m/b.flac");
  note_now_playing(false, std::nullopt);
  EXPECT_FALSE(music_playing());
  EXPECT_FALSE(now_playing_path());
}

TEST_F(ListenControlTest, AnswersAndConsent) {
  EXPECT_EQ(listen_answer(), kAnswerNone);
  EXPECT_TRUE(should_ask_first(101, 3.0, 300));
  EXPECT_FALSE(should_ask_first(100, 3.0, 300));  // 300 s is not over 300
  record_listen_answer(false);
  EXPECT_EQ(listen_answer(), kAnswerNotNow);
  EXPECT_FALSE(should_ask_first(1000, 3.0, 300));  // never asked again
  consent_to_listen(false);                        // the pass's own consent doesn't override "not now"
  EXPECT_EQ(listen_answer(), kAnswerNotNow);
  consent_to_listen(true);  // Re-embed all does
  EXPECT_EQ(listen_answer(), kAnswerStart);
  detail::reset_listen_control_for_test();
  consent_to_listen(false);
  EXPECT_EQ(listen_answer(), kAnswerStart);
}

TEST_F(ListenControlTest, EnvironmentSettings) {
  const std::pair<std::optional<std::string>, std::int64_t> delays[] = {
      {"0", 0}, {"+5", 5}, {"-5", 10}, {"abc", 10}, {"", 10}, {"+", 10}, {std::nullopt, 10},
      {"99999999999999999999999", 10},
  };
  for (const auto& [text, secs] : delays) {
    base::MapEnv vars;
    if (text) vars.set("TOLVAR_LISTEN_DELAY_S", *text);
    EXPECT_EQ(listen_delay(vars).count(), secs) << text.value_or("(unset)");
  }
  const std::pair<std::optional<std::string>, double> asks[] = {
      {"60", 60}, {"0.5", 0.5}, {"x", 300}, {"", 300}, {std::nullopt, 300},
  };
  for (const auto& [text, limit] : asks) {
    base::MapEnv vars;
    if (text) vars.set("TOLVAR_LISTEN_ASK_S", *text);
    EXPECT_EQ(listen_ask_limit(vars), limit) << text.value_or("(unset)");
  }
}

TEST_F(ListenControlTest, DeviceVerdictAndFlags) {
  EXPECT_FALSE(coverage_share());
  set_device_verdict(50, false);
  EXPECT_EQ(coverage_share(), 50);
  EXPECT_FALSE(weak_device());
  set_reprocess_running(true);
  EXPECT_TRUE(reprocess_running());
  set_listen_mode(1);
  EXPECT_EQ(listen_mode_get(), 1);
}

}  // namespace
}  // namespace tolvar::engine::listening
