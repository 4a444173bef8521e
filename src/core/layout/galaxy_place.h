#pragma once
// Songs that arrive after the galaxy was charted: a newly heard song finds
// its place in the chart held in memory, and songs whose names or vectors
// changed are brought up to date, without charting everything again.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "core/layout/galaxy_progress.h"
#include "core/layout/galaxy_view.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::core::layout {

// Below this many placed stars a placement charts the whole galaxy anew.
inline constexpr std::uint64_t kIncrementalFrom = 16;

struct Placed {
  std::uint64_t index = 0;
  std::vector<std::uint64_t> moved;  // ascending
};

// Gives the song its entry: placed when it has a sound vector and lies
// outside the Inbox, else listed. May replace the chart with a new one.
base::Result<Placed> galaxy_place(std::unique_ptr<GalaxyChart>& chart, store::Store& store, std::int64_t track_id,
                                  const ProgressFn& progress);

// Brings the names and vectors of the songs' entries up to date; the
// entries whose positions changed.
base::Result<std::vector<std::uint64_t>> galaxy_refresh_stars(GalaxyChart& chart, store::Store& store,
                                                              std::span<const std::int64_t> track_ids);

// The sound vector the galaxy uses for a song; one holding a NaN or an
// infinity counts as none.
base::Result<std::optional<std::vector<float>>> galaxy_audio_vec(store::Store& store, std::int64_t track_id);

}  // namespace tolvar::core::layout
