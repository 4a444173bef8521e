#include "engine/scan_requests.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "engine/events.h"
#include "engine/job_queue.h"

namespace tolvar::engine {
namespace {

using namespace std::chrono_literals;

// A clock any thread may read while the test moves it.
class SharedClock final : public base::Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point{} + std::chrono::nanoseconds(wall_.load());
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point{} + std::chrono::nanoseconds(steady_.load());
  }
  void set_wall_seconds(std::int64_t s) { wall_.store(s * 1'000'000'000); }
  void advance(std::chrono::nanoseconds d) {
    wall_.fetch_add(d.count());
    steady_.fetch_add(d.count());
  }

 private:
  std::atomic<std::int64_t> wall_{0};
  std::atomic<std::int64_t> steady_{0};
};

class ScanRequestTest : public ::testing::Test {
 protected:
  ScanRequestTest() {
    detail::reset_queue_state_for_test();
    detail::clear_event_sink_for_test();
    events_ = std::make_shared<EventChannel>();
    set_event_sink(events_);
  }
  ~ScanRequestTest() override {
    queue::clear();
    detail::reset_queue_state_for_test();
    detail::clear_event_sink_for_test();
    drop_import_state().running = false;
    drop_import_state().last_end = 0;
  }

  JobReceiver open_store() {
    auto [store_tx, store_rx] = job_channel();
    auto [edit_tx, edit_rx] = job_channel();
    edit_rx_ = std::move(edit_rx);
    queue::install(store_tx, edit_tx, std::make_shared<std::atomic<std::uint64_t>>(0),
                   std::make_shared<std::atomic<bool>>(false));
    return std::move(store_rx);
  }

  std::vector<EngineEvent::ScanState> scan_states() {
    std::vector<EngineEvent::ScanState> out;
    while (auto e = events_->try_recv()) {
      if (auto* s = e->get<EngineEvent::ScanState>()) out.push_back(*s);
    }
    return out;
  }

  std::shared_ptr<EventChannel> events_;
  JobReceiver edit_rx_;
};

TEST_F(ScanRequestTest, RefusalsComeInOrderAndReachThePages) {
  struct Case {
    bool store_open;
    bool open_failed;
    bool running;
    std::optional<std::string> answer;
  };
  const std::vector<Case> cases = {
      {true, true, true, "The library couldn't be opened, so there's nothing to scan into."},
      {false, false, false, "The library isn't open yet."},
      {true, false, true, "A scan is already running."},
  };
  for (const auto& c : cases) {
    detail::reset_queue_state_for_test();
    queue::clear();
    std::optional<JobReceiver> rx;
    if (c.store_open) rx = open_store();
    queue::set_library_open_failed(c.open_failed);
    set_scan_running(c.running);
    EXPECT_EQ(request_scan(), c.answer);
    auto states = scan_states();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].state, EngineEvent::ScanState::State::refused);
    EXPECT_EQ(states[0].why, *c.answer);
    EXPECT_EQ(scan_running(), c.running);  // a refusal changes nothing
    if (rx) EXPECT_FALSE(rx->try_recv());
  }
}

TEST_F(ScanRequestTest, EightRequestsAtOnceQueueOneScan) {
  auto rx = open_store();
  std::atomic<int> started{0};
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i) callers.emplace_back([&] {
      if (!request_scan()) ++started;
    });
  }
  EXPECT_EQ(started.load(), 1);
  int scans = 0;
  while (auto job = rx.try_recv()) scans += std::holds_alternative<Job::Scan>(job->data) ? 1 : 0;
  EXPECT_EQ(scans, 1);
  auto states = scan_states();
  ASSERT_EQ(states.size(), 8u);
  EXPECT_EQ(std::count_if(states.begin(), states.end(),
                          [](auto& s) { return s.state == EngineEvent::ScanState::State::started; }),
            1);
  // The end of the scan lets the next request through.
  publish_event(EngineEvent::ScanEnded{});
  EXPECT_EQ(request_scan(), std::nullopt);
}

TEST_F(ScanRequestTest, TheTriggerWaitsForDropsAndScans) {
  SharedClock clock;
  base::ScopedClock use(clock);
  struct Case {
    const char* what;
    std::int64_t since_drop;
    int scan_ends_after_sleeps;  // -1: no scan running
    int drop_starts_after_sleeps;
    int raised;
    int sleeps;
  };
  const std::vector<Case> cases = {
      {"10 s after a drop", 10, -1, -1, 0, 0},
      {"20 s after a drop", 20, -1, -1, 1, 0},
      {"a scan running for two waits", 100, 2, -1, 1, 2},
      {"a drop starting during the wait", 100, 5, 1, 0, 1},
  };
  for (const auto& c : cases) {
    clock.set_wall_seconds(1'000'000);
    drop_import_state().running = false;
    drop_import_state().last_end = 1'000'000 - c.since_drop;
    set_scan_running(c.scan_ends_after_sleeps >= 0);
    int raised = 0;
    int sleeps = 0;
    WatchTriggerHooks hooks{
        .sleep =
            [&](std::chrono::seconds d) {
              EXPECT_EQ(d, 5s);
              clock.advance(d);
              ++sleeps;
              if (sleeps == c.scan_ends_after_sleeps) set_scan_running(false);
              if (sleeps == c.drop_starts_after_sleeps) drop_import_state().running = true;
            },
        .raise = [&] { ++raised; },
    };
    watch_scan_trigger(hooks);
    EXPECT_EQ(raised, c.raised) << c.what;
    EXPECT_EQ(sleeps, c.sleeps) << c.what;
  }
}

TEST_F(ScanRequestTest, ABurstOfArrivalsRaisesOneTriggerAfterThreeQuietSeconds) {
  SharedClock clock;
  clock.set_wall_seconds(1'000'000);
  base::ScopedClock use(clock);
  auto arrivals = std::make_shared<base::Channel<std::string>>();
  base::Channel<std::int64_t> raised_at;  // fake seconds since the last arrival
  std::atomic<std::int64_t> last_arrival_ns{0};
  WatchTriggerHooks hooks{
      .sleep = [](std::chrono::seconds) {},
      .raise =
          [&] {
            raised_at.send((clock.steady_now().time_since_epoch().count() - last_arrival_ns.load()) / 1'000'000'000);
          },
  };
  std::jthread watch([&] { watch_thread_body(*arrivals, hooks); });

  for (int i = 0; i < 20; ++i) {
    arrivals->send("/in/song" + std::to_string(i) + ".mp3");
    clock.advance(100ms);
  }
  last_arrival_ns = clock.steady_now().time_since_epoch().count();
  // Move time on a second at a time until the trigger fires.
  std::optional<std::int64_t> quiet;
  for (int i = 0; i < 200 && !quiet; ++i) {
    clock.advance(1s);
    quiet = raised_at.recv_for(100ms);
  }
  ASSERT_TRUE(quiet);
  EXPECT_GE(*quiet, 3);
  arrivals->close();
  watch.join();
  EXPECT_FALSE(raised_at.try_recv());  // one trigger for the burst
}

}  // namespace
}  // namespace tolvar::engine
