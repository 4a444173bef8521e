#pragma once
// The whole-library reads of text vectors for the galaxy, and the shared
// vectors of single tag phrases.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/store.h"

namespace tolvar::core::store {

// Every text vector of the version, by track id, whatever the track's state:
// callers intersect it with the tracks they chart.
Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> text_vectors_all(Store& store,
                                                                                  std::string_view textproc_version);

Result<void> put_tag_vec(Store& store, std::string_view phrase, std::string_view textproc_version,
                         std::span<const float> vec);

// The tracks that may appear as stars: neither remote, missing, failed nor a
// duplicate; (id, path) by id.
Result<std::vector<std::pair<std::int64_t, std::string>>> galaxy_candidate_tracks(Store& store);

}  // namespace tolvar::core::store
