#include "ui/listen/listen_area.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/channel.h"
#include "core/testing/temp_dir.h"
#include "engine/listening/listen_stop.h"
#include "engine/pass_runners.h"
#include "ui/shell/app_config.h"
#include "ui/shell/areas.h"
#include "ui/shell/call_test_support.h"
#include "ui/shell/command_tasks.h"
#include "ui/shell/outbox.h"
#include "ui/shell/router.h"

namespace tolvar::ui {
namespace {

using namespace engine::listening;
using nlohmann::json;
using testing::TestCall;

TEST(ListenTexts, NumbersDurationsAndStatusLines) {
  const std::pair<std::uint64_t, const char*> groups[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {100000, "100,000"}};
  for (const auto& [n, text] : groups) EXPECT_EQ(grouped(n), text);

  const std::pair<double, const char*> durations[] = {
      {20, "under a minute"},  {29.9, "under a minute"}, {30, "about 1 min"},   {3540, "about 59 min"},
      {3599, "about 1 h"},     {4140, "about 1 h"},      {4200, "about 1 h 10 min"}, {5400, "about 1 h 30 min"},
      {-50, "under a minute"}, {90000, "about 25 h"},
  };
  for (const auto& [secs, text] : durations) EXPECT_EQ(duration_words(secs), text) << secs;

  const std::pair<ListenStatus, const char*> lines[] = {
      {ListenIdle{}, ""},
      {ListenAsking{5, 100}, ""},
      {ListenListening{.getting = true, .done = 1200, .total = 3400}, "Getting song data · 1,200 of 3,400"},
      {ListenListening{.left = 1}, "Listening to 1 song in the background"},
      {ListenListening{.left = 0}, "Listening to 0 songs in the background"},
      {ListenListening{.left = 12345}, "Listening to 12,345 songs in the background"},
      {ListenPaused{12345}, "Listening paused · 12345 songs waiting"},
  };
  for (const auto& [status, text] : lines) EXPECT_EQ(listen_status_text(status), text) << text;
}

class ListenCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TOLVAR_DATA", data_.path().c_str(), 1);
    engine::listening::detail::reset_listen_control_for_test();
    auto state = std::make_shared<AppState>(AppState{"ready", "", "0.1.0", 0});
    areas_ = build_areas(std::make_shared<engine::EventChannel>(), std::nullopt, std::nullopt);
    attach_outbox_sink(*areas_, [this](UiEvent e) {
      std::lock_guard lock(seen_lock_);
      seen_.push_back(std::move(e));
    });
    tasks_ = std::make_shared<CommandTasks>(1);
    shell_ = std::make_shared<const ShellObjects>(ShellObjects{state, areas_, tasks_, nullptr});
  }
  void TearDown() override {
    tasks_->stop();
    engine::listening::detail::reset_listen_control_for_test();
    ::unsetenv("TOLVAR_DATA");
  }

  std::string send(const std::string& name, const json& args) {
    TestCall t(name, args, shell_);
    if (!route_command(table_, std::move(t.call))) return "unrouted";
    auto reply = t.responder->wait();
    if (!reply) return "no reply";
    return (reply->form == Reply::Form::Rejection ? "rejected " : "") + reply->body;
  }
  std::vector<UiEvent> seen() {
    std::lock_guard lock(seen_lock_);
    return seen_;
  }

  tolvar::testing::TempDir data_;
  std::vector<RouteEntry> table_ = router_table();
  std::shared_ptr<Areas> areas_;
  std::shared_ptr<CommandTasks> tasks_;
  std::shared_ptr<const ShellObjects> shell_;
  std::mutex seen_lock_;
  std::vector<UiEvent> seen_;
};

constexpr const char* kEmptyView =
    R"({"note":"","ask":null,"done":0,"total":0,"inbox":false,"secs_left":0,"getting":false})";

TEST_F(ListenCommands, StatusViewBeforeAndAfterReports) {
  EXPECT_EQ(send("listen_status", json::object()), kEmptyView);

  listen_status_sink(*areas_, ListenAsking{1500, 5400});
  EXPECT_EQ(send("listen_status", json::object()),
            R"({"note":"","ask":"Listening to 1,500 songs will take about 1 h 30 min on this computer.",)"
            R"("done":0,"total":0,"inbox":false,"secs_left":0,"getting":false})");
  listen_status_sink(*areas_, ListenListening{true, false, 3, 10, 7, 21.5});
  EXPECT_EQ(send("listen_status", json::object()),
            R"({"note":"Listening to 7 songs in the background","ask":null,"done":3,"total":10,"inbox":true,)"
            R"("secs_left":21.5,"getting":false})");
  const auto events = seen();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "listen_status");
}

TEST_F(ListenCommands, AnsweringHidesTheQuestionAtOnceAndTellsThePass) {
  listen_status_sink(*areas_, ListenAsking{200, 900});
  std::optional<bool> told;
  areas_->listen.answer = [&](bool start) { told = start; };
  const std::string reply = send("listen_answer", {{"start", false}});
  EXPECT_EQ(json::parse(reply)["ask"], nullptr) << reply;
  EXPECT_EQ(told, false);
  EXPECT_EQ(seen().back().name, "listen_status");
  EXPECT_EQ(json::parse(seen().back().payload)["ask"], nullptr);
  // The next report clears the answer; a new question shows again.
  listen_status_sink(*areas_, ListenAsking{300, 900});
  EXPECT_NE(json::parse(send("listen_status", json::object()))["ask"], nullptr);

  EXPECT_EQ(send("listen_answer", {{"start", "yes"}}).rfind("rejected", 0), 0u);
}

TEST_F(ListenCommands, Modes) {
  const std::pair<std::int64_t, const char*> modes[] = {{1, "1"}, {2, "2"}, {7, "0"}, {-1, "0"}, {0, "0"}};
  for (const auto& [mode, now] : modes) {
    EXPECT_EQ(send("listen_set_mode", {{"mode", mode}}), now) << mode;
    EXPECT_EQ(send("listen_mode", json::object()), now);
  }
  send("listen_set_mode", {{"mode", 2}});
  EXPECT_EQ(listen_mode_from_prefs(), 2);  // kept in the view preferences
  EXPECT_TRUE(wait_for_wake(std::chrono::seconds(0)));  // and the pass woken
  EXPECT_EQ(send("listen_set_mode", json::object()).rfind("rejected", 0), 0u);
  EXPECT_EQ(listen_mode_get(), 2);
}

// A finished scan wakes the pass and asks for the sidecar pass over the
// library; other engine events change nothing. Neither gives the page an event.
TEST_F(ListenCommands, AFinishedScanWakesThePassAndAsksForTheSidecarPass) {
  base::Channel<std::filesystem::path> ran;
  engine::install_sidecar_pass([&](const std::filesystem::path& db) -> base::Result<bool> {
    ran.send(db);
    return false;
  });
  int wakes = 0;
  areas_->listen.wake = [&] { ++wakes; };
  areas_->core.library_db = data_ / "library.db";
  const HandlerContext context{*areas_};

  EXPECT_TRUE(listen_events(AreaEvent{engine::EngineEvent(engine::EngineEvent::Error{"elsewhere"})}, context).empty());
  EXPECT_EQ(wakes, 0);
  EXPECT_TRUE(
      listen_events(AreaEvent{engine::EngineEvent(engine::EngineEvent::ScanEnded{false, 0, std::nullopt})}, context)
          .empty());
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(ran.recv_for(std::chrono::seconds(20)), data_ / "library.db");

  engine::install_sidecar_pass({});
  for (int i = 0; i < 200 && engine::sidecar_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace
}  // namespace tolvar::ui
