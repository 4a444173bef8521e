#include "meta/settings/ui_prefs.h"

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/whole_file.h"
#include "core/folders/folder_state.h"

namespace tolvar::meta::settings {
namespace {

nlohmann::json read_object(const std::optional<std::filesystem::path>& folder, const char* name) {
  if (!folder) return nlohmann::json::object();
  const auto text = base::read_whole_file(*folder / name);
  if (!text) return nlohmann::json::object();
  auto j = base::read_json(*text);
  return j && j->is_object() ? std::move(*j) : nlohmann::json::object();
}

std::optional<bool> boolean(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

bool musicbrainz_allowed_in(const std::optional<std::filesystem::path>& data_folder) {
  const auto ui = read_object(data_folder, "ui.json");
  const bool new_inbox = ui.contains("new_inbox_on") ? boolean(ui, "new_inbox").value_or(true) : true;
  const bool musicbrainz = boolean(ui, "musicbrainz").value_or(false);
  return !(new_inbox && !musicbrainz);
}

bool musicbrainz_allowed() { return musicbrainz_allowed_in(core::folders::settings_data_folder()); }

bool share_songs_preference(const std::optional<std::filesystem::path>& data_folder) {
  const auto view = read_object(data_folder, "view.json");
  if (auto v = boolean(view, "share_songs")) return *v;
  return boolean(view, "share_hands_off").value_or(true);
}

}  // namespace tolvar::meta::settings
