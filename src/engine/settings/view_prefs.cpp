#include "engine/settings/view_prefs.h"

#include <vector>

#include <fmt/format.h>

#include "base/json_read.h"
#include "base/whole_file.h"
#include "core/folders/durable_save.h"
#include "core/folders/folder_state.h"
#include "engine/settings/settings_file.h"

namespace tolvar::engine::settings {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Read-modify-write of the one file: writers don't lose each other's keys.
std::mutex g_file_lock;

std::optional<fs::path> view_file() {
  auto data = core::folders::settings_data_folder();
  if (!data) return std::nullopt;
  return *data / "view.json";
}

// None when the file is there but isn't a JSON object: writing over it would
// lose every other preference.
std::optional<json> read_prefs(const fs::path& file) {
  auto text = base::read_whole_file(file);
  if (!text) {
    if (text.error().is(std::errc::no_such_file_or_directory)) return json::object();
    return std::nullopt;
  }
  auto doc = base::read_json(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

}  // namespace

std::optional<json> view_pref(std::string_view key) {
  const auto file = view_file();
  if (!file) return std::nullopt;
  std::lock_guard lock(g_file_lock);
  const auto prefs = read_prefs(*file);
  if (!prefs) return std::nullopt;
  auto it = prefs->find(key);
  if (it == prefs->end()) return std::nullopt;
  return *it;
}

base::Result<void> view_pref_write(std::string_view key, const json& value) {
  if (key == "protected_folders") {
    std::vector<std::string> list;
    if (value.is_array()) {
      for (const auto& f : value)
        if (f.is_string()) list.push_back(f.get<std::string>());
    }
    core::folders::set_protected_folders(std::move(list));
  } else if (key == "todo.write_files") {
    core::folders::set_write_into_files(!value.is_boolean() || value.get<bool>());
  }

  const auto file = view_file();
  if (!file) return base::fail("the data folder isn't known yet");
  std::lock_guard lock(g_file_lock);
  auto prefs = read_prefs(*file);
  if (!prefs) return base::fail(fmt::format("{} can't be read", file->string()));
  if (value.is_null()) {
    prefs->erase(std::string(key));
  } else {
    (*prefs)[std::string(key)] = value;
  }
  return core::folders::save_durably(*file, prefs->dump());
}

std::optional<std::vector<std::string>> protected_folders_pref() {
  if (!view_file()) return std::nullopt;
  std::vector<std::string> list;
  const auto value = view_pref("protected_folders");
  if (!value || !value->is_array()) return list;
  for (const auto& f : *value)
    if (f.is_string()) list.push_back(f.get<std::string>());
  return list;
}

void install_protected_folders_loader() { core::folders::install_protected_folders_loader(protected_folders_pref); }

PendingSettingsSync& pending_settings_sync() {
  static PendingSettingsSync pending;
  return pending;
}

}  // namespace tolvar::engine::settings
