#pragma once
// A song's text vector follows its tags: songs whose tags changed are marked
// `text_dirty`, and the store thread computes their vectors again (at start,
// and after a tag save). The marks live in the library, so work cut short is
// picked up at the next start.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine {

// Computes the text vectors of every marked song; the ids it re-embedded.
// Nothing is loaded when no song is marked.
base::Result<std::vector<std::int64_t>> re_embed_texts(core::store::Store& store,
                                                      const std::filesystem::path& models);

// Marks the songs, in order, then re-embeds every marked song. The first
// failed mark ends the call: the songs after it stay unmarked.
base::Result<void> mark_texts_dirty(core::store::Store& store, const std::filesystem::path& models,
                                    std::span<const std::int64_t> track_ids);

// Whether the songs' shared tags take part in their texts (the
// "community_galaxy" preference); texts embedded from now on follow it.
void set_community_galaxy(bool on);

}  // namespace tolvar::engine
