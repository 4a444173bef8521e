#pragma once
// Converts merges that older libraries recorded per track into album merges.

#include <cstdint>

#include "core/store/store.h"

namespace tolvar::core::store {

// The number of album_merge rows written.
Result<std::uint64_t> migrate_merges(Store& store);

}  // namespace tolvar::core::store
