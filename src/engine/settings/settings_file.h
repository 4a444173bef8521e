#pragma once
// settings.json in the data folder: where the music lives (the music folder,
// the Inbox and Library folders) and the Hands-off switch. Loading never
// leaves the program without settings: a damaged file is replaced by its
// backup, and with neither readable the program runs hands-off with an error
// that the setup screen shows until the folders are confirmed again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/env.h"
#include "base/error.h"

namespace tolvar::engine::settings {

using base::Result;

// The record stored in settings.json.
struct Settings {
  std::optional<std::filesystem::path> music_root;
  bool hands_off = false;
  // None: the music folder joined with "Inbox" / "Library".
  std::optional<std::filesystem::path> inbox;
  std::optional<std::filesystem::path> library;
  bool legacy_rules_pending = false;
  bool legacy_store_pending = false;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The loaded settings with every place resolved.
struct Paths {
  std::filesystem::path data;
  std::filesystem::path db;
  std::filesystem::path models;
  std::filesystem::path music_root;
  std::filesystem::path inbox;
  std::filesystem::path library;
  // Shown to the user when the settings couldn't be read.
  std::optional<std::string> settings_error;
  bool music_root_chosen = false;
  bool hands_off = false;
  bool legacy_rules_pending = false;
  bool legacy_store_pending = false;
  friend bool operator==(const Paths&, const Paths&) = default;
};

struct SettingsMissing {};
struct SettingsUnreadable {
  std::string text;  // "{path}: {reader's error}"
};
using SettingsRead = std::variant<Settings, SettingsMissing, SettingsUnreadable>;

SettingsRead read_settings_file(const std::filesystem::path& file);
// Parses the file's content; keys in any order, unknown keys ignored, a key
// given twice refused.
Result<Settings> parse_settings(std::string_view text);
// Compact JSON in the file's key order; fails for a path that isn't UTF-8.
Result<std::string> encode_settings(const Settings& settings);

Result<Paths> load_settings(const std::filesystem::path& data, const base::Env& env = base::process_env());
// Keeps a good previous file as settings.json.bak and a damaged one as
// settings.json.broken, then writes the new one durably
// (core/folders/durable_save.h); saves from several threads take turns.
Result<void> save_settings(const std::filesystem::path& data, const Settings& settings);

// TOLVAR_DEFAULT_ROOT, else the desktop's music folder joined with "Tolvar",
// else ~/Music/Tolvar; "no Music dir" without a home folder.
Result<std::filesystem::path> default_music_root(const base::Env& env = base::process_env());
// None when `folder` is the music folder joined with `name` (compared by
// components), else the folder.
std::optional<std::filesystem::path> stored_folder_form(const std::filesystem::path& music_root,
                                                         const std::filesystem::path& folder, std::string_view name);

Result<void> save_paths(const Paths& paths);
// The folders to scan and watch, in order.
std::vector<std::filesystem::path> scan_roots(const Paths& paths);
// Creates a missing Inbox and Library through the write guard.
Result<void> ensure_folders(const Paths& paths);

Result<void> set_settings_paths(Paths& paths, const std::filesystem::path& music_root);
Result<void> set_settings_inbox(Paths& paths, const std::filesystem::path& inbox);
Result<void> set_settings_library(Paths& paths, const std::filesystem::path& library);
Result<void> set_settings_hands_off(Paths& paths, bool on);
Result<void> clear_legacy_rules_pending(Paths& paths);
Result<void> clear_legacy_store_pending(Paths& paths);

}  // namespace tolvar::engine::settings
