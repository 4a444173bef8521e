#pragma once
// The folders Tolvar stays out of: their list in view.json, the running copy
// every check reads, its first filling, the checks before a folder is added,
// and the work behind protecting and unprotecting a folder on the Settings
// screen. The list stays on this device.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/settings/screen_state.h"

namespace tolvar::engine::settings {

// A copy of the running list; empty (and said once in the log) before it was loaded.
std::vector<std::string> protected_list();
// The list stored in view.json; none when no list is stored.
std::optional<std::vector<std::string>> stored_protected_folders();
// The stored list, or an empty one: what the settings page shows.
std::vector<std::string> protected_folders_or_empty();
// Writes the list (no settings sync note: it stays here); the running copy
// changes even when the file can't be written.
base::Result<void> save_protected_folders(const std::vector<std::string>& list);

// Why the folder can't be protected; none when it can. The Inbox and Library
// come from settings.json (empty when that can't be read: not checked).
std::optional<std::string> check_protected_add(const std::filesystem::path& folder, const std::filesystem::path& inbox,
                                               const std::filesystem::path& library,
                                               const std::vector<std::filesystem::path>& monitored);
// Appends the folder unless a listed folder holds it, and saves the list.
base::Result<void> add_protected_folder(const std::filesystem::path& folder);
// Drops every entry that is the same folder, and saves the list.
base::Result<void> remove_protected_folder(const std::filesystem::path& folder);

// The first list: gathered from the folders the settings name, kept to the
// outermost, and whatever an earlier build of Tolvar stayed out of.
std::vector<std::string> load_protected_folders();
// The folders an earlier build stayed out of, given the candidates. There is
// no earlier build of this program, so it answers none.
std::vector<std::string> legacy_kept_out(const std::vector<std::string>& candidates);
// Installs the loader and loads the list; only the first call does anything.
void protected_start();

// "settings_protect": the answer text (also left as the screen's note), or
// the move-running refusal as the error.
base::Result<std::string> protect_folder_save(SettingsScreenState& state, const std::filesystem::path& folder);
// "settings_unprotect": the same shape.
base::Result<std::string> unprotect_folder(SettingsScreenState& state, const std::filesystem::path& folder);

struct FolderSettings {
  std::filesystem::path inbox;
  std::filesystem::path library;
};
// The Inbox and Library of settings.json in the data folder; both empty when
// the settings can't be read.
FolderSettings folder_settings();

}  // namespace tolvar::engine::settings
