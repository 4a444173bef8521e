#pragma once
// Writers of view preferences that follow the user to their other devices,
// and the one that stays on this computer. They drop a failed write: the
// player must go on playing whether or not view.json could be saved.

#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvar::engine::settings {

// Records a changed setting for the account's settings sync. Nothing is
// recorded until the account's settings sync exists on this device.
void settings_sync_note(std::string_view section, std::string_view key, const nlohmann::json& value);

// The sync note under "set:view", then the key in view.json.
void set_view_pref(std::string_view key, const nlohmann::json& value);
void set_view_pref_number(std::string_view key, float value);

// The key in view.json only; nothing is passed to other devices.
void write_view_pref_local(std::string_view key, const nlohmann::json& value);

}  // namespace tolvar::engine::settings
