#include "engine/pass_runners.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/channel.h"
#include "core/folders/folder_state.h"
#include "engine/events.h"

namespace tolvar::engine {
namespace {

using namespace std::chrono_literals;

// A pass that waits for the test at each round and counts its rounds.
struct HeldPass {
  base::Channel<int> started;
  base::Channel<bool> go;  // the value is what the round reports
  std::atomic<int> rounds{0};
  SidecarPass fn() {
    return [this](const std::filesystem::path&) -> base::Result<bool> {
      started.send(++rounds);
      auto changed = go.recv();
      if (!changed) return std::unexpected(base::Error("the test ended"));
      return *changed;
    };
  }
};

class PassRunnerTest : public ::testing::Test {
 protected:
  void TearDown() override { core::folders::set_place_move_running(false); }
};

TEST_F(PassRunnerTest, RequestsWhileBusyMakeExactlyOneMoreRound) {
  HeldPass pass;
  base::Channel<bool> finished;
  auto done = SidecarCallback{[&](bool changed) { finished.send(changed); }};
  request_sidecar_pass("/db", done, pass.fn());
  ASSERT_EQ(pass.started.recv_for(20s), 1);
  for (int i = 0; i < 3; ++i) request_sidecar_pass("/db", SidecarPlain{}, pass.fn());
  pass.go.send(false);
  ASSERT_EQ(pass.started.recv_for(20s), 2);
  pass.go.send(true);
  EXPECT_EQ(finished.recv_for(20s), true);  // a change in any round counts
  EXPECT_EQ(pass.rounds.load(), 2);
  EXPECT_FALSE(pass.started.try_recv());
}

TEST_F(PassRunnerTest, AMoveDropsRequestsAndEndsTheLoop) {
  HeldPass pass;
  base::Channel<bool> finished;
  core::folders::set_place_move_running(true);
  request_sidecar_pass("/db", SidecarPlain{}, pass.fn());
  EXPECT_FALSE(sidecar_running());
  core::folders::set_place_move_running(false);

  request_sidecar_pass("/db", SidecarCallback{[&](bool c) { finished.send(c); }}, pass.fn());
  ASSERT_EQ(pass.started.recv_for(20s), 1);
  request_sidecar_pass("/db", SidecarPlain{}, pass.fn());  // would go round again…
  core::folders::set_place_move_running(true);             // …but a move began
  pass.go.send(false);
  EXPECT_EQ(finished.recv_for(20s), false);
  EXPECT_EQ(pass.rounds.load(), 1);
  EXPECT_FALSE(sidecar_running());
}

TEST_F(PassRunnerTest, TheEventFormTellsTheLibraryAndFailuresStillEnd) {
  detail::clear_event_sink_for_test();
  auto events = std::make_shared<EventChannel>();
  set_event_sink(events);
  request_sidecar_pass("/db", SidecarEvent{}, [](const std::filesystem::path&) -> base::Result<bool> {
    return std::unexpected(base::Error("covers folder unreadable"));
  });
  auto event = events->recv_for(20s);
  ASSERT_TRUE(event);
  auto* notice = event->get<EngineEvent::LibraryNotice>();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(std::holds_alternative<EngineEvent::LibraryNotice::SidecarPassFinished>(notice->form));
  detail::clear_event_sink_for_test();
}

TEST_F(PassRunnerTest, ASpawnRunsTheInstalledSidecarPassOnly) {
  sidecar_pass_spawn("/db");  // nothing installed: nothing runs
  EXPECT_FALSE(sidecar_running());

  base::Channel<std::filesystem::path> ran;
  install_sidecar_pass([&](const std::filesystem::path& db) -> base::Result<bool> {
    ran.send(db);
    return false;
  });
  sidecar_pass_spawn("/library/tolvar.db");
  EXPECT_EQ(ran.recv_for(20s), std::filesystem::path("/library/tolvar.db"));
  install_sidecar_pass({});
  for (int i = 0; i < 200 && sidecar_running(); ++i) std::this_thread::sleep_for(10ms);
}

TEST_F(PassRunnerTest, TwoLyricsStartsStartOneRunner) {
  std::promise<void> release;
  auto released = release.get_future().share();
  base::Channel<int> ran;
  auto pass = [&, released](const std::filesystem::path&) -> base::Result<void> {
    ran.send(1);
    released.wait();
    return std::unexpected(base::Error("no answer"));
  };
  EXPECT_TRUE(start_lyrics_pass("/db", pass));
  EXPECT_FALSE(start_lyrics_pass("/db", pass));
  ASSERT_TRUE(ran.recv_for(20s));
  release.set_value();
  EXPECT_FALSE(ran.try_recv());  // the second start ran nothing
}

TEST_F(PassRunnerTest, AFailedListeningPassResetsThePageStatus) {
  int resets = 0;
  install_listen_status_reset([&] { ++resets; });
  listening_runner([]() -> base::Result<void> { return {}; });
  EXPECT_EQ(resets, 0);
  listening_runner([]() -> base::Result<void> { return std::unexpected(base::Error("no device")); });
  EXPECT_EQ(resets, 1);
  install_listen_status_reset({});
}

}  // namespace
}  // namespace tolvar::engine
