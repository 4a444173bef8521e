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
  // The first key present decides; a value that isn't a JSON boolean
  // leaves sharing on.
  for (const char* key : {"share_songs", "share_hands_off"}) {
    auto it = view.find(key);
    if (it == view.end()) continue;
    return it->is_boolean() ? it->get<bool>() : true;
  }
  return true;
}

}  // namespace tolvar::meta::settings
