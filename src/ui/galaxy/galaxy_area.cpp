#include "ui/galaxy/galaxy_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

std::vector<std::uint8_t> galaxy_playable_for(GalaxyArea& galaxy, const SharedSongList& list) {
  std::lock_guard hold(galaxy.lock);
  if (!list || galaxy.list != list) return {};
  return galaxy.playable;
}

bool dispatch_galaxy(Call) { return false; }

std::vector<UiEvent> galaxy_events(const AreaEvent&, const HandlerContext&) { return {}; }

}  // namespace tolvar::ui
