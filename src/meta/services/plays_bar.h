#pragma once
// Plays that reached the bar: a listen long enough to count, per song and
// per install, kept for sharing play counts with our server.

#include <cstdint>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::services {

// Counts a finished play of `played` seconds when it reached `bar` per cent
// of the song (rounded to steps of 5 within 25 to 100, at most 240 s; songs
// of 30 s or less never count; an unknown length needs 240 s). Whether it
// counted; a song that isn't there doesn't.
base::Result<bool> count_bar_play(core::store::Store& store, std::int64_t track_id, std::int64_t at,
                                  std::uint32_t bar, double played);

// Records one play that reached a bar at `at` (Unix seconds).
base::Result<void> record_bar_play(core::store::Store& store, std::int64_t track_id, std::int64_t at);

// The song's counted plays; 0 without a row.
base::Result<std::int64_t> bar_plays(core::store::Store& store, std::int64_t track_id);

}  // namespace tolvar::meta::services
