#pragma once
// Process-wide facts about the music folders that file work needs on any
// thread without loading the settings again. The engine sets them; the store
// and the file code below it read them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvar::core::folders {

// Records the data folder (the one holding settings.json) and sets Hands-off
// mode, in which no music file is changed. Called at every settings load.
void set_hands_off(bool on, const std::filesystem::path& data_folder);
bool hands_off();
// The data folder recorded by the last settings load; none before the first.
std::optional<std::filesystem::path> settings_data_folder();

// The mirror of the "Write into files" setting; on until the setting is read.
void set_write_into_files(bool on);
bool write_into_files();
// A move of the music folders is running.
void set_place_move_running(bool on);
bool place_move_running();
// The account's synced settings keep this device hands-off until they arrive.
void store_account_hold(bool on);
bool account_hold();

void set_managed_roots(std::vector<std::string> roots);
void set_excluded_roots(std::vector<std::string> roots);
bool in_excluded_folder(const std::string& path);
// In a managed root and in no excluded one; always false in Hands-off mode.
bool in_managed_folder(const std::string& path);

// The folders the program stays out of. The preferences code installs the
// loader at start and replaces the list when the user changes it. The loader
// answers none while the list can't be read yet (the settings haven't named
// the data folder): nothing is kept then, and the next reader asks again.
using ProtectedFoldersLoader = std::function<std::optional<std::vector<std::string>>()>;
void install_protected_folders_loader(ProtectedFoldersLoader loader);
void set_protected_folders(std::vector<std::string> folders);
// A copy of the list, loaded on first use; empty (and said once in the log)
// when it can't be had yet.
std::vector<std::string> protected_folders();
// The list as loaded or set; none while it hasn't been. A change to the
// saved list starts from this, never from an empty stand-in.
std::optional<std::vector<std::string>> loaded_protected_folders();

// The path lies in a protected folder (case-insensitive, see base::path_within).
bool in_protected_folder(const std::filesystem::path& path);
// The path lies in a protected folder or holds one.
bool overlaps_protected_folder(const std::filesystem::path& path);

namespace detail {
void reset_folder_state_for_tests();
}

}  // namespace tolvar::core::folders
