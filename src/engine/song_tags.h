#pragma once
// One song's stored data as the tag editors read it from the library: its
// names as shown and as stored, the user's values, the sources' values and
// tags, and its file's own tags.

#include <cstdint>

#include "base/error.h"
#include "engine/tags/form.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine {

base::Result<tags::SongTags> read_song_tags(core::store::Store& store, std::int64_t track_id);

}  // namespace tolvar::engine
