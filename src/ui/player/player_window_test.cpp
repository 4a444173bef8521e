// The player page in the real window, under the virtual X server the test
// is started in (xvfb-run). The program starts as it does; the playback
// engine runs on the fake output, whose frames only this test pulls (the
// sound system's null device has no pacing, so a song would end at once).
// A galaxy of three sox-made songs comes through the engine's events, two
// are queued, and the test uses the page as a person would: the play button,
// the bar, an equaliser preset and the output chooser.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "base/log.h"
#include "base/testing/files.h"
#include "engine/events.h"
#include "engine/galaxy/galaxy_work.h"
#include "engine/playback/eq.h"
#include "engine/playback/player.h"
#include "meta/testing/audio_fixtures.h"
#include "platform/alsa/fake_host.h"
#include "ui/shell/areas.h"
#include "ui/shell/event_channel_slot.h"
#include "ui/shell/page_test_support.h"
#include "ui/shell/ui_run.h"

namespace tolvar::ui {
namespace {

namespace fs = std::filesystem;
namespace pb = engine::playback;
using namespace std::chrono_literals;
using testing::kPatience;
using testing::page_value;
using testing::wait_for;

std::string click(const AppHandlePtr& app, const std::string& selector, int index = 0) {
  return page_value(app, "(() => { const e = document.querySelectorAll('" + selector + "')[" + std::to_string(index) +
                             "]; if (!e) return 'missing'; e.click(); return 'clicked'; })()");
}

std::string text_of(const std::string& selector) {
  return "(() => Array.from(document.querySelectorAll('" + selector +
         "')).map((e) => e.innerText.trim()).join('|'))()";
}

// The bar's fill in percent; -1 before it is there.
double bar_width(const AppHandlePtr& app) {
  const auto value = page_value(
      app, "(() => { const e = document.querySelector('[data-test=\"progress\"]'); return e ? e.style.width : ''; })()");
  return value.ends_with("%") ? std::atof(value.c_str()) : -1.0;
}

// Asks until the bar is wider than `than`; the last width either way.
double wait_for_bar_beyond(const AppHandlePtr& app, double than) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  double width = bar_width(app);
  while (width <= than && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    width = bar_width(app);
  }
  return width;
}

// Three stars with their files, as the store worker publishes a galaxy.
std::shared_ptr<const engine::GalaxySnapshot> three_songs(const fs::path& dir) {
  auto snapshot = std::make_shared<engine::GalaxySnapshot>();
  const char* titles[] = {"Morning Tide", "Second Light", "Third Road"};
  for (int i = 0; i < 3; ++i) {
    const fs::path file = dir / ("song" + std::to_string(i) + ".flac");
    // Twenty seconds each, so pulling a few seconds moves the bar well clear of its start.
    EXPECT_TRUE(meta::testing::run("sox -n -r 44100 -c 2 -b 16 '" + file.string() + "' synth 20 sine " +
                                   std::to_string(330 + 110 * i) + " gain -12"))
        << "sox";
    snapshot->view.ids.push_back(10 + i);
    snapshot->view.texts.push_back({titles[i], "Ana Lund", "Ana Lund/Harbour", file.string()});
    snapshot->view.audio_pos.push_back({static_cast<float>(i), 0, 0});
    snapshot->view.text_pos.push_back({static_cast<float>(i), 0, 0});
    snapshot->extras.existing_files.push_back(file.string());
  }
  snapshot->placed = 3;
  return snapshot;
}

TEST(PlayerWindow, PlayTheQueueWatchTheBarPickAPresetAndListOutputs) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this under xvfb-run";
  const fs::path dir = fs::temp_directory_path() / ("tolvar-player-window-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "music");
  ::setenv("TOLVAR_DATA", (dir / "data").c_str(), 1);
  base::set_log_path(dir / "data");

  auto host = std::make_shared<platform::alsa::FakeHost>();
  host->set_devices({{"hw:desk", "Desk Speakers"}, {"hw:phones", "Headphones"}});

  // The galaxy is published before the window exists, as the store worker
  // does at start; the shell's event pump hands its star list to the player.
  auto channel = std::make_shared<engine::EventChannel>();
  engine::set_event_sink(channel);
  store_event_channel(channel);
  channel->send(engine::EngineEvent::Galaxy{false, std::nullopt, three_songs(dir / "music")});

  ShellInputs inputs;
  inputs.data_folder = dir / "data";
  inputs.raise_request = [] { return false; };
  inputs.relaunch_request = [] { return false; };

  std::mutex engine_lock;
  std::shared_ptr<pb::Player> engine;
  auto sink = [&]() -> std::shared_ptr<platform::alsa::FakeSink> {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      if (auto s = host->last_sink(); s && s->queued() > 0) return s;
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  };

  std::string timeline, title_before, title, now_event, presets, preset_on, rows;
  double bar_first = -1, bar_later = -1;
  bool pulled = false;
  std::jthread prober;
  auto hook = [&](std::shared_ptr<Areas> areas, AppHandlePtr app) {
    // Set before the page loads, so the player's first use starts this engine.
    areas->player.set_engine_starter([&, host](auto normaliser, auto eq, auto events) {
      std::lock_guard hold(engine_lock);
      engine = pb::Player::start(std::move(normaliser), std::move(eq), std::move(events), host);
      return std::static_pointer_cast<pb::PlayerControl>(engine);
    });
    areas->player.set_output_lister([host] { return pb::output_devices(*host); });
    areas->player.set_job_sender([](engine::Job) {});
    prober = std::jthread([&, areas, app] {
      wait_for(app, "String(document.readyState === 'complete' && !!document.querySelector('nav'))", "true");
      page_value(app, "(() => { location.hash = '#/player'; return 'moved'; })()");
      title_before = wait_for(app, text_of("[data-test=\"now-title\"]"), "Nothing playing");
      page_value(app, "(() => { window.__tolvar_events.listen('player_now', (p) => { window.__nowSeen = "
                      "JSON.stringify(p); }); return 'listening'; })()");

      // The star list arrives through the pump; then two songs are queued
      // as another screen would queue them.
      const auto until = std::chrono::steady_clock::now() + kPatience;
      while (!areas->player.now_copy().song_list && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
      }
      areas->player.queue_tracks({10, 11}, false);
      timeline = wait_for(app, text_of("[data-test=\"timeline\"] .song"), "Second Light");

      click(app, "[data-test=\"toggle\"]");
      title = wait_for(app, text_of("[data-test=\"now-title\"]"), "Morning Tide");
      now_event = wait_for(app, "window.__nowSeen || ''", "Morning Tide");

      // The bar moves only as the output is pulled: two seconds, then four more.
      if (auto s = sink()) {
        pulled = true;
        s->pull(2 * 44100);
        bar_first = wait_for_bar_beyond(app, 0.0);
        s->pull(4 * 44100);
        bar_later = wait_for_bar_beyond(app, bar_first);
      }

      presets = wait_for(app, text_of("[data-test=\"preset\"]"), "Bass");
      click(app, "[data-test=\"preset\"]", 1);
      preset_on = wait_for(app, text_of("[data-test=\"preset\"].on"), "Bass");

      click(app, "[data-test=\"output-open\"]");
      rows = wait_for(app, text_of("[data-test=\"output-row\"]"), "Headphones");
      app->request_exit(0);
    });
  };

  const bool made = run(StartState{StartState::Failed{"This test has no library."}}, std::move(inputs),
                        make_generated_context(), hook);
  prober.join();
  {
    std::lock_guard hold(engine_lock);
    if (engine) engine->shutdown_for_test();
  }

  EXPECT_TRUE(made);
  EXPECT_EQ(title_before, "Nothing playing");
  // Both queued songs show in the timeline before anything plays.
  EXPECT_NE(timeline.find("Morning Tide"), std::string::npos) << timeline;
  EXPECT_NE(timeline.find("Second Light"), std::string::npos) << timeline;
  EXPECT_EQ(title, "Morning Tide");
  EXPECT_NE(now_event.find(R"("title":"Morning Tide")"), std::string::npos) << now_event;
  ASSERT_TRUE(pulled) << "the engine never opened the fake output";
  // 2 s and then 6 s of 20: the bar follows the frames pulled.
  EXPECT_NEAR(bar_first, 10.0, 1.0);
  EXPECT_NEAR(bar_later, 30.0, 1.0);
  EXPECT_EQ(presets.substr(0, 10), "Flat|Bass|");
  EXPECT_EQ(preset_on, "Bass");
  const auto view = nlohmann::json::parse(test_support::read_file(dir / "data" / "view.json"), nullptr, false);
  ASSERT_TRUE(view.is_object());
  ASSERT_TRUE(view.contains("eq"));
  std::vector<float> bass(pb::kEqPresets[1].gains.begin(), pb::kEqPresets[1].gains.end());
  EXPECT_EQ(view["eq"]["gains"].get<std::vector<float>>(), bass);
  // The system default first, then the fake's two devices.
  EXPECT_NE(rows.find("System default"), std::string::npos) << rows;
  EXPECT_NE(rows.find("Desk Speakers|Headphones"), std::string::npos) << rows;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tolvar::ui
