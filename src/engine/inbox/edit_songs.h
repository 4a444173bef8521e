#pragma once
// The tag editors' way into the library: the songs' rows for the form, and
// handing a finished edit to the store worker.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/error.h"
#include "engine/tags/form.h"

namespace tolvar::engine::inbox {

// One row per id that has a track, in the order given.
base::Result<std::vector<tags::SongRow>> open_songs_for_editing(const std::filesystem::path& db,
                                                                std::span<const std::int64_t> track_ids);

// Queues the edit on "store-edit"; false, dropping it, when the store isn't open.
bool submit_tag_edit(const tags::TagEdit& edit);

}  // namespace tolvar::engine::inbox
