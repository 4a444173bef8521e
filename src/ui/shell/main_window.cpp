#include "ui/shell/main_window.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/thread.h"
#include "engine/startup_services.h"
#include "ui/mini/mini_area.h"
#include "ui/shell/areas.h"
#include "ui/shell/outbox.h"
#include "ui/shell/ui_run.h"

namespace tolvar::ui {

namespace {

constexpr auto kRaisePoll = std::chrono::milliseconds(700);

void raise_loop(AppHandlePtr app, std::shared_ptr<std::atomic<bool>> stop, std::function<bool()> raise_source,
                std::shared_ptr<Areas> areas) {
  if (stop->load()) return;
  for (;;) {
    std::this_thread::sleep_for(kRaisePoll);
    if (raise_source && raise_source()) raise_main_window(*app, *areas);
    if (stop->load()) return;
  }
}

}  // namespace

WindowSettings main_window_settings(std::filesystem::path webview_folder) {
  WindowSettings settings;
  settings.label = "main";
  settings.page = "index.html";
  settings.title = "Tolvar";
  settings.width = 1600;
  settings.height = 1000;
  settings.min_width = 320;
  settings.min_height = 400;
  settings.background = Rgba{18, 17, 16, 255};
  settings.init_script = page_init_script();
  settings.data_folder = std::move(webview_folder);
  return settings;
}

void setup_main_window(AppHandlePtr app, MainWindowSetup setup) {
  base::startup_mark("main window set-up");
  install_relaunch(*setup.areas, relaunch_now(app, setup.relaunch_request));

  if (auto made = app->make_window(main_window_settings(setup.webview_folder)); !made) {
    // No page will ever load to open the start-up quiet gate.
    engine::release_background_work();
    base::log_line(fmt::format("ui: {}: {}", "the window couldn't be made", made.error().chain()));
    app->request_exit(1);
    return;
  }
  setup.window_made->store(true);
  base::startup_mark("window");

  if (setup.extra_start) std::exchange(setup.extra_start, {})(setup.areas, app);

  attach_outbox_sink(*setup.areas, page_sink(app, setup.areas->core.covers));

  try {
    base::spawn_named("raise", raise_loop, app, setup.raise_stop, std::move(setup.raise_source), setup.areas)
        .detach();
  } catch (const std::system_error& e) {
    base::log_line(fmt::format("ui: a second launch can't raise this window: {}", e.what()));
  }

  hang_watch_start(app, std::move(setup.stack_sampler));
  base::startup_mark("main window ready");
}

bool on_run_event(const std::shared_ptr<Areas>& areas, const AppHandlePtr& app, const RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::ExitRequested:
      return true;
    case RunEvent::Kind::CloseRequested:
      // Closing "main" ends the run; any other window stays open. The mini
      // player, which closes itself its own way, joins here with its window.
      if (event.window == "main") return true;
      try {
        base::spawn_named("mini-close", mini_close_thread, app, areas).detach();
      } catch (const std::system_error& e) {
        base::log_line(fmt::format("ui: the mini player's close couldn't start its thread: {}", e.what()));
      }
      return false;
    case RunEvent::Kind::Focused:
      return true;
    case RunEvent::Kind::LoopReady:
      base::startup_mark("event loop ready");
      return true;
  }
  return true;
}

void raise_main_window(AppHandle& app, Areas& areas) {
  std::lock_guard lock(areas.window_step_lock);
  app.present_window("main");
}

}  // namespace tolvar::ui
