#pragma once
// The galaxy screen's state in the shared UI state, its command
// dispatcher and its engine-event handler. The screen's own work fills them
// in; until then the dispatcher knows no command and the handler hears
// nothing. What other screens read of it is here already: the current star
// list, the generation of the list last handed to the page and the rows
// that can play.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/player/song_list.h"
#include "ui/shell/area_event.h"

namespace tolvar::ui {

struct GalaxyArea {
  std::mutex lock;
  SharedSongList list;
  std::uint64_t gen = 0;
  // One byte per row of `list`.
  std::vector<std::uint8_t> playable;
};

// A copy of the playable flags when they were made for this very list;
// empty otherwise (every row then counts as playable).
std::vector<std::uint8_t> galaxy_playable_for(GalaxyArea& galaxy, const SharedSongList& list);

// Takes the call when its name is one of the screen's commands.
bool dispatch_galaxy(Call call);

std::vector<UiEvent> galaxy_events(const AreaEvent& event, const HandlerContext& context);

}  // namespace tolvar::ui
