#include "engine/settings/protect.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "core/folders/folder_state.h"
#include "engine/settings/settings_file.h"
#include "engine/settings/view_prefs.h"

namespace tolvar::engine::settings {

namespace fs = std::filesystem;
namespace folders = core::folders;

std::optional<std::string> folder_move_refusal(SettingsScreenState& state) {
  bool moving = false;
  std::shared_ptr<const FolderMoveState> job;
  {
    std::lock_guard lock(state.lock);
    moving = state.move_running;
    job = state.move_job;
  }
  if (moving || (job && job->running()) || folders::place_move_running()) return std::string(kFolderMoveRunning);
  return std::nullopt;
}

std::optional<std::string> validate_protected_folder(const fs::path& folder, const fs::path& inbox,
                                                     const fs::path& library, const std::vector<fs::path>& monitored) {
  if (!folder.is_absolute()) return "Pick a whole folder.";
  if (folders::in_protected_folder(folder)) {
    return fmt::format("Tolvar already stays out of {}.", base::path_text(folder));
  }
  if (!library.empty() && (base::path_within(folder, library) || base::path_within(library, folder))) {
    return "Not added: that's your Library, or holds it or sits in it. Tolvar would lose its songs.";
  }
  const auto holds = [&](std::string_view what) {
    return fmt::format("Not added: that folder is or holds {}. Remove that first, or pick a folder inside it.", what);
  };
  if (!inbox.empty() && base::path_within(inbox, folder)) return holds("your Inbox");
  for (const auto& m : monitored) {
    if (base::path_within(m, folder)) return holds("a monitored folder");
  }
  return std::nullopt;
}

base::Result<void> protect_folder_add(const fs::path& folder) {
  // Saving a list that was never read would lose every folder saved before.
  auto list = folders::loaded_protected_folders();
  if (!list) return base::fail("the list of protected folders hasn't been read yet");
  if (!folders::in_protected_folder(folder)) list->push_back(base::path_text(folder));
  return view_pref_write("protected_folders", nlohmann::json(*list));
}

FolderSettings folder_settings() {
  const auto data = folders::settings_data_folder();
  if (!data) return {};
  auto paths = load_settings(*data);
  if (!paths || paths->settings_error) return {};
  return {paths->inbox, paths->library};
}

std::vector<fs::path> music_folders() {
  std::vector<fs::path> out;
  const auto value = view_pref("music_folders");
  if (!value || !value->is_array()) return out;
  for (const auto& f : *value)
    if (f.is_string()) out.emplace_back(f.get<std::string>());
  return out;
}

base::Result<std::string> protect_folder_save(SettingsScreenState& state, const fs::path& folder) {
  if (auto refusal = folder_move_refusal(state)) return base::fail(std::move(*refusal));

  const auto current = folder_settings();
  std::string status;
  if (auto invalid = validate_protected_folder(folder, current.inbox, current.library, music_folders())) {
    status = std::move(*invalid);
  } else if (auto saved = protect_folder_add(folder); !saved) {
    status = fmt::format("Tolvar stays out of it until it closes, but couldn't save that ({}).", saved.error().chain());
  } else {
    status = "Added. Tolvar stays out of it from now on.";
  }

  std::lock_guard lock(state.lock);
  state.status = status;
  return status;
}

}  // namespace tolvar::engine::settings
