#pragma once
// Albums that at most one outside source has tagged, for the tag editor's
// few-sources list.

#include <vector>

#include "base/error.h"
#include "core/store/records.h"

namespace tolvar::core::store {

class Store;

// Identified albums with at most one fetched source, fewest first, then by
// name; albums carrying the user's own tags left out. Empty in Hands-off mode.
base::Result<std::vector<FewSourcesAlbum>> album_genre_sources(Store& store);

}  // namespace tolvar::core::store
