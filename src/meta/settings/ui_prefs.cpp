#include "meta/settings/ui_prefs.h"

#include <nlohmann/json.hpp>

#include "core/folders/folder_state.h"
#include "core/settings/ui_prefs.h"
#include "core/settings/view_prefs.h"

namespace tolvar::meta::settings {

bool musicbrainz_allowed_in(const std::optional<std::filesystem::path>& data_folder) {
  const auto ui = core::settings::ui_prefs(data_folder);
  return !(ui.new_inbox && !ui.musicbrainz);
}

bool musicbrainz_allowed() { return musicbrainz_allowed_in(core::folders::settings_data_folder()); }

bool share_songs_preference(const std::optional<std::filesystem::path>& data_folder) {
  if (!data_folder) return true;
  const auto view = core::settings::read_prefs_object(*data_folder / "view.json");
  const auto boolean = [&](const char* key) -> std::optional<bool> {
    auto it = view.find(key);
    if (it == view.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  if (auto v = boolean("share_songs")) return *v;
  return boolean("share_hands_off").value_or(true);
}

}  // namespace tolvar::meta::settings
