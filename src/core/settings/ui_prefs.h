#pragma once
// The look settings: `ui.json` in the data folder, read into a typed record
// each time with defaults for everything missing, and saved whole from it.

#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace tolvar::core::settings {

enum class TitleLang { english, original, both };

struct UiPrefs {
  std::optional<std::filesystem::path> path;  // where it was read from
  TitleLang title_lang = TitleLang::english;
  bool file_inbox = true;
  std::int32_t start_in = 0;  // 0 or 1
  std::int32_t accent = 0;    // 0..5
  bool new_inbox = true;
  bool musicbrainz = false;
  friend bool operator==(const UiPrefs&, const UiPrefs&) = default;
};

// Reads ui.json in the folder; the defaults when there is no folder or the
// file is missing, unreadable or malformed.
UiPrefs ui_prefs(const std::optional<std::filesystem::path>& data_folder);
// The seven members the program writes.
nlohmann::json ui_prefs_to_json(const UiPrefs& prefs);
// Notes each changed member for settings sync (but the three that stay on
// this computer) and saves the file durably; a failure is only logged.
void save_ui_prefs(const UiPrefs& prefs);
// The data folder joined with "ui.json".
std::optional<std::filesystem::path> ui_prefs_path();
// The raw members of ui.json in the data folder (an empty object when none).
nlohmann::json ui_prefs_map();

}  // namespace tolvar::core::settings
