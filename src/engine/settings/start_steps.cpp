#include "engine/settings/start_steps.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "core/folders/folder_state.h"
#include "core/settings/view_prefs.h"
#include "engine/settings/folder_watch.h"
#include "engine/settings/places.h"
#include "engine/settings/music_folders.h"
#include "engine/scan_requests.h"
#include "engine/events.h"

namespace tolvar::engine::settings {

void run_pending_restore(const std::filesystem::path& /*data*/) {}

std::optional<std::string> run_pending_reset(const std::filesystem::path& /*data*/) { return std::nullopt; }

bool pending_move() { return false; }

void finish_pending_move() {}

meta::todo::TodoSettings switch_todo_rules(const std::filesystem::path& data) {
  {
    if (auto paths = load_settings(data); paths && paths->legacy_rules_pending) {
      // The earlier read-in-place mode wrote nothing into files and showed
      // every rule: carry that over once as the To Do switches.
      const std::pair<const char*, nlohmann::json> switches[] = {{"todo.tags", "manual"}, {"todo.art", "none"},
                                                                 {"todo.write_files", false}, {"todo.online", true},
                                                                 {"todo.upload", true}};
      for (const auto& [key, value] : switches) core::settings::set_view_pref(key, value);
      for (std::size_t k = 0; k < meta::todo::kIssueKindCount; ++k) {
        const auto name = meta::todo::issue_kind_name(static_cast<meta::todo::IssueKind>(k));
        core::settings::set_view_pref(fmt::format("todo.rule.{}", name), nlohmann::json("off"));
      }
      if (auto marked = clear_legacy_rules_pending(*paths); marked) {
        base::log_line(
            "to do: switched off the read-in-place mode: every rule never show, Write into files off, lookups + "
            "uploads on");
      } else {
        base::log_line(fmt::format("to do: switch rules set, but couldn't be marked done ({}); they're set again next start",
                                   marked.error().chain()));
      }
    }
  }
  // The switch follows what view.json holds now, rewritten or not.
  core::folders::set_write_into_files(core::settings::write_files_switch(core::settings::view_pref("todo.write_files")));
  return meta::todo::effective_todo_settings();
}

void start_folder_watches(WatchState& state) {
  // A quiet burst in a watched folder reaches the Settings area, which
  // starts the scan when watching is on.
  install_watched_folders_changed([] { publish_event(EngineEvent::WatchScan{}); });
  if (engine_inbox()) {
    rewatch();  // the Inbox and the monitored folders
  } else {
    watch_inbox(state);  // a development library: only the start state's Inbox
  }
}

FolderMoveState& folder_move_state() {
  // Never destroyed: the move's thread may still read it at exit.
  static auto* const state = new FolderMoveState;
  return *state;
}

bool no_folder_move_running() {
  auto& state = folder_move_state();
  std::lock_guard lock(state.lock);
  return !state.running;
}

}  // namespace tolvar::engine::settings
