#include "ui/galaxy/galaxy_area.h"

#include <unordered_map>

#include "ui/shell/areas.h"
#include "ui/shell/call.h"

namespace tolvar::ui {

std::vector<std::uint8_t> galaxy_playable_for(GalaxyArea& galaxy, const SharedSongList& list) {
  std::lock_guard hold(galaxy.lock);
  if (!list || galaxy.list != list) return {};
  return galaxy.playable;
}

SharedSongList song_list_of(const engine::GalaxySnapshot& snapshot) {
  const auto& view = snapshot.view;
  auto list = std::make_shared<SongList>();
  const std::size_t n = view.ids.size();
  list->ids = view.ids;
  list->slots.reserve(n);
  list->titles.reserve(n);
  list->display_paths.reserve(n);
  std::vector<std::string> artists;
  std::vector<std::string> fallbacks;
  std::unordered_map<std::int64_t, const std::string*> originals;
  for (const auto& [id, title] : snapshot.extras.original_titles) originals.emplace(id, &title);
  std::vector<std::string> seconds;
  for (std::size_t i = 0; i < n; ++i) {
    const core::layout::StarName empty;
    const auto& name = i < view.texts.size() ? view.texts[i] : empty;
    list->slots.push_back(i < snapshot.extras.existing_files.size() ? snapshot.extras.existing_files[i]
                                                                      : std::nullopt);
    list->titles.push_back(name.title);
    list->display_paths.push_back(name.artist_album);
    artists.push_back(name.artist);
    fallbacks.push_back(name.path);
    const auto original = originals.find(view.ids[i]);
    seconds.push_back(original != originals.end() ? *original->second : std::string());
  }
  list->artists = std::move(artists);
  list->fallback_paths = std::move(fallbacks);
  list->second_titles = std::move(seconds);
  list->word_positions = view.text_pos;
  list->sound_positions = view.audio_pos;
  list->placed = snapshot.placed;
  list->total = n;
  return list;
}

bool galaxy_take_list(GalaxyArea& galaxy, const EngineStatus& status) {
  if (!status.list) return false;
  {
    std::lock_guard hold(galaxy.lock);
    if (galaxy.list == status.list) return false;
  }
  std::vector<std::uint8_t> playable;
  playable.reserve(status.list->slots.size());
  for (const auto& slot : status.list->slots) playable.push_back(slot ? 1 : 0);
  std::lock_guard hold(galaxy.lock);
  galaxy.snapshot = status.snapshot;
  galaxy.list = status.list;
  galaxy.playable = std::move(playable);
  ++galaxy.gen;
  return true;
}

bool dispatch_galaxy(Call) { return false; }

std::vector<UiEvent> galaxy_events(const AreaEvent& event, const HandlerContext& context) {
  if (const auto* change = event.status_change(); change && change->now) {
    galaxy_take_list(context.areas.galaxy, *change->now);
  }
  return {};
}

}  // namespace tolvar::ui
