// The real shell: a window, its web view and the built-in front end, under
// the virtual X server the test is started in (xvfb-run). It checks the two
// roads between page and back end: a command that goes and comes back
// (app_state), and engine events that reach the page, one published before
// the window existed and one while the page runs; that the view stays on
// our pages and reaches no server; that the start-up quiet gate opens once
// the page is there; and it runs the in-view suite (ui/src/inview), which
// reports through a command row only this test adds.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "base/log.h"
#include "engine/events.h"
#include "engine/startup_services.h"
#include "meta/testing/fake_server.h"
#include "ui/shell/page_test_support.h"
#include "ui/shell/event_channel_slot.h"
#include "ui/shell/hang_watch.h"
#include "ui/shell/ui_run.h"

namespace tolvar::ui {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

using testing::kPatience;
using testing::page_value;
using testing::wait_for;
using testing::wait_for_report;

// Waits until the log holds `line`; 1 when it came, 0 when it didn't in time.
int wait_for_log(const std::filesystem::path& log, const std::string& line) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.find(line) != std::string::npos) return 1;
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}

// Width and height from a PNG's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  auto be = [&](int at) {
    return (std::uint32_t(header[at]) << 24) | (std::uint32_t(header[at + 1]) << 16) |
           (std::uint32_t(header[at + 2]) << 8) | header[at + 3];
  };
  return {be(16), be(20)};
}

TEST(ShellWindow, ThePageShowsTheStartStateAndTheEnginesEvents) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this under xvfb-run";
  auto data = std::filesystem::temp_directory_path() / ("tolvar-window-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(data);
  ::setenv("TOLVAR_DATA", data.c_str(), 1);
  ::setenv("TOLVAR_STARTUP_TRACE", "1", 1);
  base::set_log_path(data);

  // A server the page must never reach.
  meta::testing::FakeServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_content("reached", "text/plain");
  });
  // As start-up does: background work waits until the page is up.
  engine::hold_background_work();

  // As start-up does: the engine's sink and the slot share one channel.
  auto channel = std::make_shared<engine::EventChannel>();
  engine::set_event_sink(channel);
  store_event_channel(channel);
  engine::publish_event(engine::EngineEvent::Error{"Published before the window."});

  ShellInputs inputs;
  inputs.data_folder = data;
  inputs.raise_request = [] { return false; };
  inputs.relaunch_request = [] { return false; };

  std::string state, early, late, probe, inline_ran, left_for, opened;
  int refusals = 0;
  bool gate_opened = false;
  nlohmann::json suite;
  base::Result<void> snapshot = base::fail("not taken");
  std::jthread prober;
  auto hook = [&](std::shared_ptr<Areas>, AppHandlePtr app) {
    prober = std::jthread([&, app] {
      state = wait_for(app, "(document.documentElement.dataset.start || '') + ' | ' + document.body.innerText",
                       "failed |");
      gate_opened = engine::wait_for_background_work(kPatience);
      const std::string events = "(document.getElementById('events') || {innerText: ''}).innerText";
      early = wait_for(app, events, "Published before the window.");
      engine::publish_event(engine::EngineEvent::Error{"Published while the page runs."});
      late = wait_for(app, events, "Published while the page runs.");

      // A built-in shell command the main window was not granted.
      page_value(app,
                 "fetch('ipc://localhost/' + encodeURIComponent('plugin:window|set_size'), {method: 'POST', "
                 "headers: {'Content-Type': 'application/json'}, body: '{}'}).then(async (r) => { "
                 "document.body.dataset.probe = r.status + ' ' + await r.text(); }); 'asked'");
      probe = wait_for(app, "document.body.dataset.probe || ''", "400");

      // The policy served with the page admits no inline script.
      page_value(app,
                 "const s = document.createElement('script'); s.textContent = 'window.__inline = 1'; "
                 "document.body.append(s); 'added'");
      inline_ran = page_value(app, "String(window.__inline)");

      // Elsewhere is out of reach: an outside address, a local server, a
      // file (what a dropped file would open). The page stays.
      // Each refusal is logged when it is decided; the file address goes
      // first, so a page that had left for it would answer the later asks.
      for (const std::string& away : {std::string("file:///etc/hostname"), std::string("https://example.com/"),
                                      "http://127.0.0.1:" + std::to_string(server.port()) + "/page"}) {
        page_value(app, "location.href = '" + away + "'; 'asked'");
        if (!away.starts_with("file:")) refusals += wait_for_log(data / "tolvar.log", "ui: the page may not go to " + away);
      }
      left_for = page_value(app, "location.href");
      opened = page_value(app, "String(window.open('https://example.com/'))");

      auto done = std::make_shared<std::promise<base::Result<void>>>();
      auto shot = done->get_future();
      app->snapshot_page(data / "window.png", [done](base::Result<void> r) { done->set_value(std::move(r)); });
      if (shot.wait_for(20s) == std::future_status::ready) snapshot = shot.get();

      // The in-view suite, in the same window.
      page_value(app, "location.href = 'tolvar://localhost/inview.html#suite&port=" + std::to_string(server.port()) +
                          "'; 'asked'");
      suite = wait_for_report("suite");
      app->request_exit(0);
    });
  };

  bool made = run(StartState{StartState::Failed{"This test has no library."}}, std::move(inputs),
                  make_generated_context(), hook, {testing::report_route()});
  prober.join();

  EXPECT_TRUE(made);
  // app_state went to the back end and its answer came back to the page.
  EXPECT_THAT(state, HasSubstr("failed | "));
  EXPECT_THAT(state, HasSubstr("This test has no library."));
  EXPECT_THAT(state, HasSubstr("Version 0.3.28"));
  // Engine events reached the page, in order, none lost before the window.
  EXPECT_THAT(early, HasSubstr("Published before the window."));
  EXPECT_THAT(late, HasSubstr("Published before the window.\nPublished while the page runs."));
  EXPECT_EQ(probe, "400 \"plugin:window|set_size not allowed on window \\\"main\\\"\"");
  EXPECT_EQ(inline_ran, "undefined");
  // The page's heartbeat arrived through the hang row.
  EXPECT_GT(page_beat_state().beats, 0u);
  EXPECT_EQ(page_beat_state().screen, "library");
  // The quiet gate opened after the page loaded, and first paint was marked.
  EXPECT_TRUE(gate_opened);
  std::ifstream log_file(data / "tolvar.log");
  std::string log((std::istreambuf_iterator<char>(log_file)), {});
  EXPECT_THAT(log, ::testing::ContainsRegex("startup \\+[0-9]+ ms: first paint"));
  // Navigation went nowhere, no window opened, and no server was reached.
  EXPECT_EQ(refusals, 2);
  EXPECT_THAT(left_for, ::testing::StartsWith("tolvar://localhost/index.html"));
  EXPECT_EQ(opened, "null");
  EXPECT_EQ(server.seen().size(), 0u);

  ASSERT_TRUE(suite.is_array()) << "the in-view suite didn't report";
  EXPECT_GE(suite.size(), 10u);
  for (const auto& outcome : suite) {
    std::cout << "in view: " << (outcome.value("ok", false) ? "ok   " : "FAIL ") << outcome.value("name", "") << " "
              << outcome.value("detail", "") << "\n";
    EXPECT_TRUE(outcome.value("ok", false)) << outcome.value("name", "") << ": " << outcome.value("detail", "");
  }

  ASSERT_TRUE(snapshot) << snapshot.error().text();
  EXPECT_EQ(png_size(data / "window.png"), std::make_pair(1600u, 1000u));
  std::error_code ec;
  std::filesystem::copy_file(data / "window.png", "ui_window_snapshot.png",
                             std::filesystem::copy_options::overwrite_existing, ec);
  std::filesystem::remove_all(data, ec);
}

}  // namespace
}  // namespace tolvar::ui
