#pragma once
// The view preferences, `view.json` in the data folder: one JSON object of
// preference keys. Only what the folder switches need so far: reading and
// writing a key, the protected-folder list and the "Write into files" switch
// that follow their keys, and the writes still to be synced.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tolvar::engine::settings {

// The key's value in view.json of the recorded data folder; none when the
// key, the file or the data folder isn't there.
std::optional<nlohmann::json> view_pref(std::string_view key);

// Writes one key (null removes it). `protected_folders` also replaces the
// cached protected-folder list and `todo.write_files` sets the "Write into
// files" switch, even when the file can't be written.
base::Result<void> view_pref_write(std::string_view key, const nlohmann::json& value);

// The preference `protected_folders` as a list of folders; none while the
// data folder isn't known yet.
std::optional<std::vector<std::string>> protected_folders_pref();
// Lets the folder state load the protected-folder list from the preferences.
void install_protected_folders_loader();

// Preference writes still to be recorded for the user's other devices.
struct PendingSettingsSync {
  std::mutex lock;
  std::map<std::string, nlohmann::json> entries;
};
PendingSettingsSync& pending_settings_sync();

}  // namespace tolvar::engine::settings
