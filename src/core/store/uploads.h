#pragma once
// The queue of tracks whose settled metadata waits to be sent to the
// vendor's server; local to this device.

#include <cstdint>

#include "base/error.h"

namespace tolvar::core::store {

class Store;

// How many tracks wait to be uploaded.
base::Result<std::int64_t> upload_queue_count(Store& store);

}  // namespace tolvar::core::store
