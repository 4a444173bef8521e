#pragma once
// The galaxy screen's state in the shared UI state, its command
// dispatcher and its engine-event handler. The screen's own work fills them
// in; until then the dispatcher knows no command and the handler only keeps
// the star list of each status. What other screens read of it is here
// already: the current star list, the generation of the list last handed to
// the page and the rows that can play.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/galaxy/galaxy_work.h"
#include "ui/player/song_list.h"
#include "ui/shell/area_event.h"

namespace tolvar::ui {

struct GalaxyArea {
  std::mutex lock;
  // The galaxy event's snapshot `list` was made from.
  std::shared_ptr<const engine::GalaxySnapshot> snapshot;
  SharedSongList list;
  std::uint64_t gen = 0;
  // One byte per row of `list`.
  std::vector<std::uint8_t> playable;
};

// A copy of the playable flags when they were made for this very list;
// empty otherwise (every row then counts as playable).
std::vector<std::uint8_t> galaxy_playable_for(GalaxyArea& galaxy, const SharedSongList& list);

// The song list of a galaxy snapshot: every star in chart order, its file
// when one is there, else its path as the place it was last seen.
SharedSongList song_list_of(const engine::GalaxySnapshot& snapshot);

// Takes the star list of a new engine status as the galaxy's current one,
// with the next generation and its playable rows. False (nothing changed)
// when the status carries the list already held, or none.
bool galaxy_take_list(GalaxyArea& galaxy, const EngineStatus& status);

// Takes the call when its name is one of the screen's commands.
bool dispatch_galaxy(Call call);

std::vector<UiEvent> galaxy_events(const AreaEvent& event, const HandlerContext& context);

}  // namespace tolvar::ui
