#pragma once
// The updater as start-up and the exit see it, in its least form so far:
// updates are considered only when the program runs as an AppImage, and no
// update is ever staged, so the exit never swaps one in. The relaunch
// target is real: the exit can start the program again when asked.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "ui/shell/shell_inputs.h"

namespace tolvar::app {

// The arguments this process was started with, the program name first.
std::vector<std::string> process_arguments();

// True when APPIMAGE is set, the program's path has no folder named
// "target", no argument is "--no-update" and TOLVAR_NO_UPDATE is not set.
bool updates_enabled();
bool updates_enabled_for(const base::Env& env, const std::filesystem::path& program,
                         const std::vector<std::string>& arguments);

// When updates are enabled, notes the start in the updates folder's
// launch.log; errors are ignored.
void note_update_start(std::string_view version);

// The update an earlier run downloaded and checked; none so far.
std::optional<ui::StagedUpdate> find_staged_update(std::string_view version);

// Swaps the staged update in and, with a callback, starts the new program
// file through it. Nothing can be staged yet, so this always fails.
using RelaunchCallback = std::function<void(const std::filesystem::path&)>;
base::Result<void> apply_staged_update(const ui::StagedUpdate& staged, std::string_view running_version,
                                       const RelaunchCallback& relaunch);

// The program file to start again: APPIMAGE when set, else this program.
base::Result<std::filesystem::path> relaunch_target();

}  // namespace tolvar::app
