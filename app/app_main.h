#pragma once
// The program's entry: start-up in its fixed order, the desktop shell on the
// main thread, then the exit.

#include <memory>
#include <optional>
#include <string_view>

#include "ui/shell/shell_inputs.h"

namespace tolvar::engine {
struct Engine;
}

namespace tolvar::app {

inline constexpr std::string_view kVersion = "0.3.28";

// Before anything else: standard input, output and error open (on the null
// device when they were closed), a write to a closed pipe an error rather
// than the end of the process, and SIGINT and SIGTERM blocked and watched
// (base/stop_signals.h) before any thread starts.
void prepare_process();

// What start-up hands to the window and the exit steps.
struct Started {
  ui::ShellInputs inputs;
  ui::StartState start;
  std::shared_ptr<engine::Engine> engine;
  std::shared_ptr<ui::StagedUpdateCell> cell;
};

// The start-up steps in their order, up to the window: the data folder, the
// instance lock, crash handling, the updater, presence, the event channel,
// the settings and the engine. None when this process must end before any
// window (`exit_code` says with what): another process owns the data folder,
// or the data folder can't be used.
std::optional<Started> start_up(int& exit_code);

// Runs the program; its answer is the exit code, 0 for every ordinary end.
int app_main();

// SQLite's log, as far as we want it: busy and locked results, extended
// codes included, as "sqlite {}: {}"; every other code is left out.
void sqlite_log_hook(int code, std::string_view message);

}  // namespace tolvar::app
