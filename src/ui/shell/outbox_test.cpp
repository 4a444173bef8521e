#include "ui/shell/outbox.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "engine/startup_services.h"
#include "ui/shell/areas.h"
#include "ui/shell/fake_app_handle.h"
#include "ui/shell/main_window.h"
#include "ui/shell/ui_run.h"

namespace tolvar::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::FakeAppHandle;

std::shared_ptr<Areas> fresh_areas() {
  return build_areas(std::make_shared<engine::EventChannel>(), std::nullopt, std::nullopt);
}

UiEvent numbered(int n) { return UiEvent::named("inbox_changed", nlohmann::json{{"n", n}}); }

// A log file of its own, so a test can read what the shell logged.
class LogCapture {
 public:
  LogCapture() {
    dir_ = std::filesystem::temp_directory_path() /
           ("tolvar-ui-log-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    base::set_log_path(dir_);
  }
  ~LogCapture() {
    base::detail::reset_log_path_for_test();
    std::filesystem::remove_all(dir_);
  }
  // The messages logged so far, without their time stamps.
  std::vector<std::string> lines() const {
    std::ifstream in(dir_ / "tolvar.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      // "YYYY-MM-DD HH:MM:SS.mmm message"
      out.push_back(line.size() > 24 ? line.substr(24) : line);
    }
    return out;
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
};

TEST(Outbox, EventsWaitInOrderUntilTheSinkIsAttached) {
  auto areas = fresh_areas();
  std::vector<UiEvent> seen;
  for (int n = 1; n <= 3; ++n) ui_outbox_push(*areas, numbered(n));
  ui_outbox_push(*areas, UiEvent::cover_cache_reset());
  EXPECT_TRUE(seen.empty());

  attach_outbox_sink(*areas, [&](UiEvent e) { seen.push_back(std::move(e)); });
  EXPECT_THAT(seen, ElementsAre(numbered(1), numbered(2), numbered(3), UiEvent::cover_cache_reset()));

  // After the attach a push reaches the sink before it returns.
  ui_outbox_push(*areas, numbered(4));
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.back(), numbered(4));
}

TEST(Outbox, ASinkMayPushAgainWithoutLockingItselfOut) {
  auto areas = fresh_areas();
  std::vector<std::string> seen;
  attach_outbox_sink(*areas, [&](UiEvent e) {
    seen.push_back(e.payload);
    if (e.payload == R"({"n":1})") ui_outbox_push(*areas, numbered(2));
  });
  ui_outbox_push(*areas, numbered(1));
  EXPECT_THAT(seen, ElementsAre(R"({"n":1})", R"({"n":2})"));
}

TEST(Outbox, ManyThreadsLoseNothingBeforeTheAttach) {
  auto areas = fresh_areas();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 250; ++n) ui_outbox_push(*areas, numbered(t * 1000 + n));
    });
  }
  threads.clear();
  std::vector<int> seen;
  attach_outbox_sink(*areas, [&](UiEvent e) { seen.push_back(nlohmann::json::parse(e.payload)["n"].get<int>()); });
  ASSERT_EQ(seen.size(), 1000u);
  // Each thread's events keep that thread's order.
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    for (int n : seen) {
      if (n / 1000 != t) continue;
      EXPECT_GT(n, last);
      last = n;
    }
  }
}

TEST(PageSink, NamedEventsReachThePageAndACoverResetDoesNot) {
  auto app = std::make_shared<FakeAppHandle>();
  auto sink = page_sink(app);
  sink(UiEvent::named("engine_error", nlohmann::json{{"text", "x"}}));
  sink(UiEvent::cover_cache_reset());
  sink(UiEvent::named("not a name", nlohmann::json::object()));
  EXPECT_THAT(app->emitted_events(), ElementsAre(Pair("engine_error", R"({"text":"x"})")));
}

TEST(Relaunch, AskedBeforeTheWindowRunsOnceWhenInstalled) {
  LogCapture log;
  auto areas = fresh_areas();
  relaunch_when_ready(*areas);
  relaunch_when_ready(*areas);
  auto app = std::make_shared<FakeAppHandle>();
  int requests = 0;
  install_relaunch(*areas, relaunch_now(app, [&] { return requests++ > 0; }));
  EXPECT_EQ(requests, 1);
  EXPECT_THAT(app->exits(), ElementsAre(0));
  EXPECT_THAT(log.lines(), ElementsAre("ui: a relaunch was asked before the window was up; it runs once it is",
                                       "ui: a relaunch was asked before the window was up; it runs once it is",
                                       "ui: relaunching as asked before the window was up", "ui: relaunching Tolvar"));

  // Installed: each request runs it at once.
  relaunch_when_ready(*areas);
  EXPECT_EQ(requests, 2);
  EXPECT_THAT(app->exits(), ElementsAre(0, 0));
}

MainWindowSetup setup_for(const std::shared_ptr<Areas>& areas, std::shared_ptr<std::atomic<bool>> made) {
  auto stop = std::make_shared<std::atomic<bool>>(true);  // the raise thread ends after its first sleep
  return MainWindowSetup{"/tmp/tolvar-test-webview", areas, [] { return false; }, std::move(made), stop,
                         [] { return false; }, [] { return std::string("stack"); }, {}};
}

TEST(MainWindowSetup, MakesTheWindowAndDeliversWhatWaited) {
  auto areas = fresh_areas();
  ui_outbox_push(*areas, numbered(1));
  ui_outbox_push(*areas, numbered(2));
  auto app = std::make_shared<FakeAppHandle>();
  auto made = std::make_shared<std::atomic<bool>>(false);
  bool hook_ran = false;
  auto setup = setup_for(areas, made);
  setup.extra_start = [&](std::shared_ptr<Areas> a, AppHandlePtr) { hook_ran = a == areas; };
  setup_main_window(app, std::move(setup));

  EXPECT_TRUE(made->load());
  EXPECT_TRUE(hook_ran);
  ASSERT_EQ(app->windows.size(), 1u);
  const auto& window = app->windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.title, "Tolvar");
  EXPECT_EQ(std::make_pair(window.width, window.height), std::make_pair(1600, 1000));
  EXPECT_EQ(std::make_pair(window.min_width, window.min_height), std::make_pair(320, 400));
  EXPECT_EQ(std::make_tuple(window.background.red, window.background.green, window.background.blue,
                            window.background.alpha),
            std::make_tuple(18, 17, 16, 255));
  EXPECT_EQ(window.init_script, R"(window.__TOLVAR__ = {"bench":false,"scroll":false,"startEpochMs":null};)");
  EXPECT_THAT(app->emitted_events(),
              ElementsAre(Pair("inbox_changed", R"({"n":1})"), Pair("inbox_changed", R"({"n":2})")));

  ui_outbox_push(*areas, numbered(3));
  EXPECT_EQ(app->emitted_events().size(), 3u);
}

TEST(MainWindowSetup, AWindowThatCantBeMadeEndsTheLoopWithCodeOne) {
  LogCapture log;
  auto areas = fresh_areas();
  ui_outbox_push(*areas, numbered(1));
  auto app = std::make_shared<FakeAppHandle>();
  app->refuse_window = true;
  auto made = std::make_shared<std::atomic<bool>>(false);
  engine::hold_background_work();
  setup_main_window(app, setup_for(areas, made));
  EXPECT_FALSE(made->load());
  // No page will load to open the start-up quiet gate, so it opens here.
  EXPECT_TRUE(engine::wait_for_background_work(std::chrono::milliseconds(0)));
  EXPECT_THAT(app->exits(), ElementsAre(1));
  EXPECT_TRUE(app->emitted_events().empty());
  EXPECT_THAT(log.lines(), ElementsAre("ui: the window couldn't be made: no display"));
}

TEST(UiRun, AShellThatCantBeBuiltOpensTheQuietGate) {
  // No display to open a window on.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  LogCapture log;
  engine::hold_background_work();
  ShellInputs inputs;
  inputs.raise_request = [] { return false; };
  inputs.relaunch_request = [] { return false; };
  EXPECT_FALSE(run(StartState{StartState::Failed{"no library"}}, std::move(inputs), make_generated_context()));
  EXPECT_TRUE(engine::wait_for_background_work(std::chrono::milliseconds(0)));
  EXPECT_THAT(log.lines(), ::testing::Contains("ui: the window couldn't be made: there is no display to open it on"));
}

TEST(MainWindowSetup, ARelaunchAskedEarlyRunsAtTheSetUp) {
  auto areas = fresh_areas();
  relaunch_when_ready(*areas);
  auto app = std::make_shared<FakeAppHandle>();
  setup_main_window(app, setup_for(areas, std::make_shared<std::atomic<bool>>(false)));
  EXPECT_EQ(app->exits().front(), 0);
}

TEST(RunEvents, ClosingMainEndsTheRunAndOtherWindowsStay) {
  auto areas = fresh_areas();
  auto app = std::make_shared<FakeAppHandle>();
  EXPECT_TRUE(on_run_event(areas, app, RunEvent{RunEvent::Kind::CloseRequested, "main"}));
  EXPECT_FALSE(on_run_event(areas, app, RunEvent{RunEvent::Kind::CloseRequested, "mini"}));
  raise_main_window(*app, *areas);
  EXPECT_THAT(app->presented, ElementsAre("main"));
}

TEST(UiRun, WebviewFolderAndStartPreference) {
  base::MapEnv env;
  EXPECT_EQ(webview_folder_for(std::nullopt, env), "/tmp/tolvar/webview");
  env.set("TMPDIR", "/var/tmp");
  EXPECT_EQ(webview_folder_for(std::nullopt, env), "/var/tmp/tolvar/webview");
  EXPECT_EQ(webview_folder_for("/data", env), "/data/webview");

  auto dir = std::filesystem::temp_directory_path() / ("tolvar-ui-prefs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* file;  // null: no ui.json
    int start_in;
  };
  // Nested 100,000 levels: refused unread rather than overflowing the stack.
  const std::string deep = R"({"start_in":2,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const auto& c : std::vector<Case>{{nullptr, 0},
                                         {deep.c_str(), 0},
                                         {R"({"start_in":2})", 1},
                                         {R"({"start_in":0.5})", 0},  // a float isn't a screen number
                                         {R"({"start_in":0})", 0},
                                         {R"({"start_in":-1})", 0},
                                         {R"({"start_in":"1"})", 0},
                                         {"not json", 0}}) {
    std::filesystem::remove(dir / "ui.json");
    if (c.file) std::ofstream(dir / "ui.json") << c.file;
    EXPECT_EQ(start_in_preference(dir), c.start_in) << (c.file ? c.file : "none");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolvar::ui
