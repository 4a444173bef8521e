#include "app/app_main.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "app/context_thread.h"
#include "app/crash_handling.h"
#include "app/exit_sequence.h"
#include "app/presence_service.h"
#include "app/single_instance.h"
#include "app/update_service.h"
#include "base/desktop_dirs.h"
#include "base/env.h"
#include "base/log.h"
#include "base/stop_signals.h"
#include "base/version.h"
#include "core/store/storage_path.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "engine/settings/protect.h"
#include "engine/settings/view_prefs.h"
#include "sync/oplog/settings_ops.h"
#include "engine/startup_services.h"
#include "engine/storage.h"
#include "ui/shell/event_channel_slot.h"
#include "ui/shell/ui_run.h"

namespace tolvar::app {

namespace {

using base::log_line;
namespace store = core::store;

extern "C" void sqlite_log_callback(void* /*unused*/, int code, const char* message) {
  sqlite_log_hook(code, message != nullptr ? message : "");
}

// The library's place for every later `library_store_path` question.
void install_storage_resolver() {
  store::install_storage_resolver([]() -> base::Result<store::StorageLocation> {
    auto found = TRY(engine::resolve_storage());
    std::optional<std::filesystem::path> library;
    if (found.paths) library = found.paths->library;
    return store::StorageLocation{found.db, library};
  });
}

// Storage resolution into the start state; the engine starts only when the
// state is ready.
ui::StartState resolve_start_state(ui::ShellInputs& inputs, std::shared_ptr<engine::Engine>& engine) {
  auto storage = engine::resolve_storage();
  if (!storage) {
    const auto text = storage.error().chain();
    log_line(fmt::format("couldn't find the library folders: {}", text));
    return ui::StartState{ui::StartState::Failed{text}};
  }
  inputs.data_folder = storage->data;

  // A fixed development store (no settings) skips the set-up and model checks.
  if (storage->paths) {
    if (!storage->paths->music_root_chosen) {
      log_line("first run: no storage folder chosen yet; the UI's setup screen picks it");
      return ui::StartState{ui::StartState::NeedsSetup{std::move(*storage)}};
    }
    if (!engine::missing_models(storage->models).empty()) {
      log_line(fmt::format("the listening models aren't all in {}: the UI offers the download",
                           storage->models.string()));
      return ui::StartState{ui::StartState::ModelsMissing{std::move(*storage)}};
    }
    inputs.inbox_folder = storage->paths->inbox;
  }
  inputs.models_folder = storage->models;

  install_storage_resolver();
  engine::hold_background_work();
  engine = std::make_shared<engine::Engine>(engine::engine_start(kVersion, *storage));
  if (engine->reset_outcome) log_line(fmt::format("reset: {}", *engine->reset_outcome));
  return ui::StartState{ui::StartState::Ready{engine}};
}

}  // namespace

void sqlite_log_hook(int code, std::string_view message) {
  const int primary = code & 0xff;
  if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) return;
  log_line(fmt::format("sqlite {}: {}", code, message));
}

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      // open() answers the lowest free descriptor: this one.
      ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  base::watch_stop_signals();
}

std::optional<Started> start_up(int& exit_code) {
  exit_code = 0;
  // The version, the first start-up mark and SQLite's log: before anything
  // opens a database.
  base::set_app_version(kVersion);
  base::startup_mark("main");
  (void)::sqlite3_config(SQLITE_CONFIG_LOG, sqlite_log_callback, nullptr);

  // The data folder, owner-only, before the lock, the crash notes and the log
  // are written into it. One that can't be used ends the start here, with
  // nothing written anywhere else.
  if (const auto data = base::data_folder(base::process_env())) {
    if (auto made = base::create_data_folder(*data); !made) {
      std::fprintf(stderr, "Tolvar %s: can't start: %s\n", std::string(kVersion).c_str(), made.error().chain().c_str());
      exit_code = 1;
      return std::nullopt;
    }
  }

  // One process per data folder.
  if (!single_instance()) return std::nullopt;

  // Crash handling and the log file, then the list of folders Tolvar stays
  // out of, before anything can touch a file.
  crash_setup();
  if (auto data = base::data_folder(base::process_env())) base::set_log_path(*data);
  engine::settings::protected_start();
  // Setting changes are noted only for the keys that travel; the op-log that
  // records them is reached once the sync service registers the library.
  core::settings::install_settings_sync_hooks({.is_synced = sync::oplog::is_synced_setting});

  // The updater.
  note_update_start(kVersion);
  Started started;
  started.cell = std::make_shared<ui::StagedUpdateCell>();
  {
    std::lock_guard lock(started.cell->lock);
    started.cell->staged = find_staged_update(kVersion);
    if (started.cell->staged) {
      log_line(fmt::format("update {} is staged from an earlier run: swapping in on close",
                           started.cell->staged->version));
    }
  }

  log_line(fmt::format("discord presence {}", start_presence(std::nullopt, make_presence_client) ? "on" : "off"));

  // Events published while the engine starts wait here for the shell.
  engine::create_event_channel();

  // The start state, and the engine when it is ready.
  started.inputs.staged_update = started.cell;
  started.start = resolve_start_state(started.inputs, started.engine);
  return started;
}

int app_main() {
  int code = 0;
  auto started = start_up(code);
  if (!started) return code;

  // From here a later launch is answered by the window.
  mark_instance_ready();
  started->inputs.raise_request = take_raise_request;
  started->inputs.relaunch_request = request_relaunch;
  started->inputs.platform_capture = [] { return std::string("(not captured on this platform)"); };

  // A stop asked during start-up skips the window; the exit steps still run.
  if (!base::stop_requested()) {
    // The shell's configuration, on its own big stack.
    ui::GeneratedContext context = build_generated_context();

    // The shell, until its event loop ends. It takes the event channel from
    // a slot of its own.
    ui::store_event_channel(engine::take_event_channel());
    if (!ui::run_ui(std::move(started->start), std::move(started->inputs), std::move(context))) {
      const auto text = fmt::format("Tolvar {}: the window couldn't be opened (tolvar.log says why).", kVersion);
      log_line(text);
      std::fprintf(stderr, "%s\n", text.c_str());
    }
  }

  run_exit_sequence(started->engine.get(), started->cell);
  return 0;
}

}  // namespace tolvar::app
