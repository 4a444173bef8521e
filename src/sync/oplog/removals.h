#pragma once
// Removals in the replicated library history, so the user's other devices
// learn that songs were removed. The history itself isn't kept yet, so a
// removal records nothing.

#include <cstdint>
#include <span>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::sync::oplog {

// `all_devices`: every device of the account applies it; otherwise only
// this one. Records nothing yet.
base::Result<void> record_removal(core::store::Store& store, std::span<const std::int64_t> track_ids,
                                  bool all_devices);

}  // namespace tolvar::sync::oplog
