#pragma once
// The view preferences: `view.json` in the data folder, one JSON object of
// preference keys that every part of the program reads and writes from any
// thread. Reads come from a process-wide cache that is parsed again whenever
// the file's modification time changes; a write rewrites the whole file
// durably under a second lock, so two writers never lose each other's keys.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/error.h"

namespace tolvar::core::settings {

// The data folder as the environment names it (an empty TOLVAR_DATA counts
// as unset); none when it can't be found.
std::optional<std::filesystem::path> data_dir();
// The data folder joined with "view.json".
std::optional<std::filesystem::path> view_prefs_path();

// A copy of the key's value (a stored null is present); none when the key,
// the file or the data folder is missing.
std::optional<nlohmann::json> view_pref(std::string_view key);
// The value when it is a JSON number, as a double; none for anything else.
std::optional<double> view_pref_number(std::string_view key);
// The whole preference map (an object; empty when there is none).
nlohmann::json view_prefs_all();

// Stores the value under the key, or removes the key when no value is given
// (a JSON null is stored). "todo.write_files" and "protected_folders" also
// update their in-memory switches, first and whatever the write does.
// A file that exists but can't be read fails the write and stays untouched;
// one that doesn't hold a JSON object is kept as "view.json.broken" first.
base::Result<void> view_pref_write(std::string_view key, std::optional<nlohmann::json> value);

// The "Write into files" switch a stored "todo.write_files" value means: off
// only for false, 0, or a text that trims to "0", "off" or "false".
bool write_files_switch(const std::optional<nlohmann::json>& value);

// Notes the change for settings sync ("set:view"), then writes it.
base::Result<void> set_view_pref_checked(std::string_view key, std::optional<nlohmann::json> value);
// The same, dropping a failed write: the caller goes on either way.
void set_view_pref(std::string_view key, std::optional<nlohmann::json> value);
// A float widened to a double (NaN and the infinities become null), noted and written.
void set_view_pref_number(std::string_view key, float value);
// Writes the key without a settings sync note (a value that belongs to this
// computer, such as its output device); a failed write is dropped.
void write_view_pref_local(std::string_view key, std::optional<nlohmann::json> value);

// Switches the account hold; writes "account_hold" only when it changes.
void set_account_hold(bool on);

// view.json is there but can't be read (not missing, not malformed): a
// change must not start from what a read of it answers.
bool view_prefs_unreadable();

// The parsed object of a view.json or ui.json; an empty object when the file
// is missing, unreadable, malformed or not an object.
nlohmann::json read_prefs_object(const std::filesystem::path& file);
// The bytes a preference file is written with: two spaces of indent, keys in
// ascending byte order, bad UTF-8 replaced by U+FFFD.
base::Result<std::string> prefs_text(const nlohmann::json& object);
// Writes the object in that form over the file, durably.
base::Result<void> save_prefs_file(const std::filesystem::path& file, const nlohmann::json& object);

namespace detail {
// Puts an environment in place of the process's own, for tests; null restores it.
void set_settings_env_for_tests(const base::Env* env);
}  // namespace detail

}  // namespace tolvar::core::settings
