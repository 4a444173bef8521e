#pragma once
// The settings' part of the engine's start and stop: pending restores,
// resets and moves of the music folders left by the last run, the one-time
// switch of the To Do rules, the folder-watch state, and the running "Move
// to…" that the exit stops.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/settings/settings_file.h"
#include "meta/todo/todo_settings.h"

namespace tolvar::engine::settings {

// Carries out a library restore left in `restore-pending.txt` in the data
// folder. Does nothing yet: restores come with library generations.
void run_pending_restore(const std::filesystem::path& data);

// Carries out a pending library reset; the user text, or none when none was
// pending. Does nothing yet: resets come with library generations.
std::optional<std::string> run_pending_reset(const std::filesystem::path& data);

// Whether the last run left a move of the music folders unfinished. Always
// false yet: moving the music folders isn't there yet.
bool pending_move();
// Finishes that move, once folder watching runs. Does nothing yet.
void finish_pending_move();

// Switches the To Do rules over once when settings.json in the data folder still marks the
// earlier read-in-place mode, then answers the effective To Do settings and
// sets the write-into-files switch from them.
meta::todo::TodoSettings switch_todo_rules(const std::filesystem::path& data);

// The folders to watch, registered at the engine's start.
struct WatchState {
  std::mutex lock;
  std::vector<std::filesystem::path> data_folders;
  std::optional<Paths> paths;
};

// Starts watching the registered folders.
void start_folder_watches(WatchState& state);

// The "Move to…" of the music folders under way, if any.
struct FolderMoveState {
  std::mutex lock;
  bool running = false;
  // Asks the move to stop at its next file.
  std::atomic<bool> stop{false};
};
FolderMoveState& folder_move_state();
// No "Move to…" of the music folders is under way.
bool no_folder_move_running();

}  // namespace tolvar::engine::settings
