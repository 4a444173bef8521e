#include "engine/settings/synced_prefs.h"

#include "engine/settings/view_prefs.h"

namespace tolvar::engine::settings {

void settings_sync_note(std::string_view, std::string_view, const nlohmann::json&) {}

void set_view_pref(std::string_view key, const nlohmann::json& value) {
  settings_sync_note("set:view", key, value);
  (void)view_pref_write(key, value);
}

void set_view_pref_number(std::string_view key, float value) { set_view_pref(key, nlohmann::json(value)); }

void write_view_pref_local(std::string_view key, const nlohmann::json& value) { (void)view_pref_write(key, value); }

}  // namespace tolvar::engine::settings
