#pragma once
// How many sources gave a track its tags.

#include <string_view>

#include "core/store/store.h"

namespace tolvar::core::store {

// The source count of the track ?1 as a subquery: distinct sources of its
// fetched tags at recording or release-group level, credits, titles and the
// user's own tags left out.
inline constexpr std::string_view kSourceCountQuery =
    "(SELECT COUNT(DISTINCT source) FROM text_tag WHERE track_id = ?1"
    " AND level IN ('recording', 'release-group') AND kind NOT IN ('credit', 'title') AND source <> 'You')";

}  // namespace tolvar::core::store
