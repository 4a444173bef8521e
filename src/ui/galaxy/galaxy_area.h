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

struct SongListChange {
  SharedSongList now;
  SharedSongList before;
};
// Takes a new snapshot: its list becomes the galaxy's current one with the
// next generation. None when this snapshot is the one already held.
std::optional<SongListChange> galaxy_take_snapshot(GalaxyArea& galaxy,
                                                   std::shared_ptr<const engine::GalaxySnapshot> snapshot);

// Takes the call when its name is one of the screen's commands.
bool dispatch_galaxy(Call call);

std::vector<UiEvent> galaxy_events(const AreaEvent& event, const HandlerContext& context);

}  // namespace tolvar::ui
