#include "ui/shell/ui_run.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/log.h"
#include "base/thread.h"
#include "core/settings/ui_prefs.h"
#include "core/store/storage_path.h"
#include "engine/engine.h"
#include "engine/startup_services.h"
#include "meta/services/model_download.h"
#include "ui/listen/listen_area.h"
#include "ui/shell/areas.h"
#include "ui/shell/event_channel_slot.h"
#include "ui/shell/event_pump.h"
#include "ui/shell/router.h"
#include "ui/shell/web_shell.h"

namespace tolvar::ui {

namespace {

std::string stack_not_captured() { return "(not captured on this platform)"; }

}  // namespace

std::string page_init_script() {
  nlohmann::ordered_json boot;
  boot["bench"] = false;
  boot["scroll"] = false;
  boot["startEpochMs"] = nullptr;
  return fmt::format("window.__TOLVAR__ = {};", boot.dump());
}

std::filesystem::path webview_folder_for(const std::optional<std::filesystem::path>& data_folder,
                                         const base::Env& env) {
  if (data_folder) return *data_folder / "webview";
  std::filesystem::path temp = env.non_empty("TMPDIR").value_or("/tmp");
  return temp / "tolvar" / "webview";
}

std::int32_t start_in_preference(const std::optional<std::filesystem::path>& data_folder) {
  return core::settings::ui_prefs(data_folder).start_in;
}

bool run_ui(StartState start, ShellInputs inputs, GeneratedContext context) {
  return run(std::move(start), std::move(inputs), std::move(context));
}

bool run(StartState start, ShellInputs inputs, GeneratedContext context, ExtraStartHook extra_start,
         std::vector<RouteEntry> extra_routes) {
  // 1. What the start state carries.
  auto app_state = std::make_shared<AppState>();
  app_state->start = std::string(start.name());
  std::optional<std::filesystem::path> library_db;
  std::shared_ptr<engine::Engine> engine;
  if (auto* ready = std::get_if<StartState::Ready>(&start.state)) {
    library_db = core::store::library_store_path().db;
    engine = ready->engine;
  } else if (auto* failed = std::get_if<StartState::Failed>(&start.state)) {
    app_state->note = failed->text;
  }

  // 2. and 3. Preferences and version.
  app_state->start_in = start_in_preference(inputs.data_folder);
  app_state->version = version_text(context.identity.version);

  // 4. The engine's events, as start-up left them.
  auto events = take_event_channel();
  if (!events) events = std::make_shared<engine::EventChannel>();

  // 5. and 6. The shared UI state.
  auto areas = build_areas(events, library_db, inputs.inbox_folder);
  areas->core.covers = cover_server_start(areas->core.cover_resolvers);
  if (engine) {
    std::lock_guard lock(areas->engine_link.lock);
    areas->engine_link.engine = engine;
    areas->engine_link.reset_note = engine->reset_outcome;
  }
  // The Settings screen's folder commands need an open library.
  if (engine) areas->settings.set_engine(engine);
  // Background listening, on an open library only.
  if (engine && library_db) {
    listening_start(areas, *library_db, inputs.data_folder, inputs.models_folder, app_state->version);
  }
  // 7. First-run setup, when start-up asked for it.
  if (auto* needs = std::get_if<StartState::NeedsSetup>(&start.state)) {
    start_setup(areas, std::move(needs->storage), meta::services::model_server_base(base::process_env()));
  } else if (auto* missing = std::get_if<StartState::ModelsMissing>(&start.state)) {
    start_setup(areas, std::move(missing->storage), meta::services::model_server_base(base::process_env()));
  }

  // 8. to 10.
  auto window_made = std::make_shared<std::atomic<bool>>(false);
  auto raise_stop = std::make_shared<std::atomic<bool>>(false);
  auto webview = webview_folder_for(inputs.data_folder);
  {
    std::lock_guard lock(areas->webview_lock);
    areas->webview_folder = webview;
  }
  {
    std::lock_guard lock(areas->core.staged_update_lock);
    areas->core.staged_update = inputs.staged_update;
  }

  base::startup_mark("ui run");
  player_status_start(areas);
  start_first_shelf(areas);
  inbox_thread_start(areas);

  // 13. Thread "engine-events".
  try {
    base::spawn_named("engine-events", pump_engine_events, events, areas).detach();
  } catch (const std::system_error& e) {
    base::log_line(fmt::format("ui: the engine's events can't be followed: {}", e.what()));
    return false;
  }

  // 16. to 18. The shell.
  base::startup_mark("web shell build");
  auto routes = router_table();
  routes.insert(routes.end(), extra_routes.begin(), extra_routes.end());
  WebShellBuild build{
      app_state,
      areas,
      std::move(routes),
      std::move(context),
      MainWindowSetup{
          webview,
          areas,
          inputs.relaunch_request,
          window_made,
          raise_stop,
          inputs.raise_request,
          inputs.platform_capture ? inputs.platform_capture : StackSampler(stack_not_captured),
          std::move(extra_start),
      },
  };
  if (auto ran = run_web_shell(std::move(build)); !ran) {
    exit_setup(*areas);
    engine::release_background_work();
    base::log_line(fmt::format("ui: the window couldn't be made: {}", ran.error().chain()));
    return false;
  }

  // 21. After the loop. A model download stops where it is; its partial
  // file stays for the next start.
  exit_setup(*areas);
  raise_stop->store(true);
  areas->closed.store(true);
  areas->player.stop_at_exit();
  return window_made->load();
}

std::string_view StartState::name() const {
  switch (state.index()) {
    case 0:
      return "ready";
    case 1:
      return "needs_setup";
    case 2:
      return "models_missing";
    default:
      return "failed";
  }
}

}  // namespace tolvar::ui
