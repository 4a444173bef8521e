#pragma once
// The galaxy's current list of stars as the player reads it. The galaxy
// owns the list and shares it read-only; the player addresses every song by
// its row here, and two handles name the same list only when they point to
// the same object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/playback/queue.h"

namespace tolvar::ui {

struct SongList {
  // The song's file; none for a star that is no song of the library.
  std::vector<engine::playback::SongSlot> slots;
  // Rows below its length have a library track id.
  std::vector<std::int64_t> ids;
  std::vector<std::string> titles;
  // "artist/…": the part before the first "/" stands in for the artist.
  std::vector<std::string> display_paths;
  std::optional<std::vector<std::string>> artists;
  std::optional<std::vector<std::string>> fallback_paths;
  std::optional<std::vector<std::string>> second_titles;
  // What autoplay reads: positions in the words map and in the sound map.
  std::vector<engine::playback::MapPosition> word_positions;
  std::vector<engine::playback::MapPosition> sound_positions;
  std::uint64_t placed = 0;
  std::uint64_t total = 0;
};

using SharedSongList = std::shared_ptr<const SongList>;

}  // namespace tolvar::ui
