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

// Switches the To Do rules over once when the settings ask for it. Does
// nothing yet: the To Do rules aren't there yet.
void switch_todo_rules();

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

}  // namespace tolvar::engine::settings
