#include "engine/settings/start_steps.h"

#include "engine/settings/folder_watch.h"

namespace tolvar::engine::settings {

void run_pending_restore(const std::filesystem::path& /*data*/) {}

std::optional<std::string> run_pending_reset(const std::filesystem::path& /*data*/) { return std::nullopt; }

bool pending_move() { return false; }

void finish_pending_move() {}

void switch_todo_rules() {}

void start_folder_watches(WatchState& state) { watch_inbox(state); }

FolderMoveState& folder_move_state() {
  // Never destroyed: the move's thread may still read it at exit.
  static auto* const state = new FolderMoveState;
  return *state;
}

}  // namespace tolvar::engine::settings
