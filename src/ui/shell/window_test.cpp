// The real shell: a window, its web view and the built-in front end, under
// the virtual X server the test is started in (xvfb-run). It checks the two
// roads between page and back end: a command that goes and comes back
// (app_state), and engine events that reach the page, one published before
// the window existed and one while the page runs.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/events.h"
#include "ui/shell/event_channel_slot.h"
#include "ui/shell/hang_watch.h"
#include "ui/shell/ui_run.h"

namespace tolvar::ui {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto kPatience = 60s;

// Evaluates a script in the page from a thread of its own and waits for it.
std::string page_value(const AppHandlePtr& app, const std::string& script) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto answer = done->get_future();
  app->evaluate_in_page(script, [done](base::Result<std::string> value) {
    done->set_value(value ? *value : "error: " + value.error().text());
  });
  if (answer.wait_for(10s) != std::future_status::ready) return "no answer";
  return answer.get();
}

// Asks until the answer contains `want`; the last answer either way.
std::string wait_for(const AppHandlePtr& app, const std::string& script, const std::string& want) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  std::string value;
  while (std::chrono::steady_clock::now() < until) {
    value = page_value(app, script);
    if (value.find(want) != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  }
  return value;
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

  // As start-up does: the engine's sink and the slot share one channel.
  auto channel = std::make_shared<engine::EventChannel>();
  engine::set_event_sink(channel);
  store_event_channel(channel);
  engine::publish_event(engine::EngineEvent::Error{"Published before the window."});

  ShellInputs inputs;
  inputs.data_folder = data;
  inputs.raise_request = [] { return false; };
  inputs.relaunch_request = [] { return false; };

  std::string state, early, late, probe, inline_ran;
  base::Result<void> snapshot = base::fail("not taken");
  std::jthread prober;
  auto hook = [&](std::shared_ptr<Areas>, AppHandlePtr app) {
    prober = std::jthread([&, app] {
      state = wait_for(app, "document.getElementById('start').dataset.state + ' | ' + document.body.innerText",
                       "failed |");
      early = wait_for(app, "document.getElementById('events').innerText", "Published before the window.");
      engine::publish_event(engine::EngineEvent::Error{"Published while the page runs."});
      late = wait_for(app, "document.getElementById('events').innerText", "Published while the page runs.");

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

      auto done = std::make_shared<std::promise<base::Result<void>>>();
      auto shot = done->get_future();
      app->snapshot_page(data / "window.png", [done](base::Result<void> r) { done->set_value(std::move(r)); });
      if (shot.wait_for(20s) == std::future_status::ready) snapshot = shot.get();
      app->request_exit(0);
    });
  };

  bool made = run(StartState{StartState::Failed{"This test has no library."}}, std::move(inputs),
                  make_generated_context(), hook);
  prober.join();

  EXPECT_TRUE(made);
  // app_state went to the back end and its answer came back to the page.
  EXPECT_THAT(state, HasSubstr("failed | Tolvar"));
  EXPECT_THAT(state, HasSubstr("This test has no library."));
  EXPECT_THAT(state, HasSubstr("Version 0.3.28"));
  // Engine events reached the page, in order, none lost before the window.
  EXPECT_THAT(early, HasSubstr("Published before the window."));
  EXPECT_THAT(late, HasSubstr("Published before the window.\nPublished while the page runs."));
  EXPECT_EQ(probe, "400 \"plugin:window|set_size not allowed on window \\\"main\\\"\"");
  EXPECT_EQ(inline_ran, "undefined");
  // The page's heartbeat arrived through the hang row.
  EXPECT_GT(page_beat_state().beats, 0u);
  EXPECT_EQ(page_beat_state().screen, "start");

  ASSERT_TRUE(snapshot) << snapshot.error().text();
  EXPECT_EQ(png_size(data / "window.png"), std::make_pair(1600u, 1000u));
  std::error_code ec;
  std::filesystem::copy_file(data / "window.png", "ui_window_snapshot.png",
                             std::filesystem::copy_options::overwrite_existing, ec);
  std::filesystem::remove_all(data, ec);
}

}  // namespace
}  // namespace tolvar::ui
