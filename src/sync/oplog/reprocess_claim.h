#pragma once
// Only one device of a synced library reprocesses it at a time; the device
// doing so renews its claim while it works.

#include <cstdint>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::sync::oplog {

// Renews this device's reprocess claim at `now_ms` (unix milliseconds):
// true while this device holds it, false when another device does. A library
// without a sync identity has no other device, so the claim is always held.
base::Result<bool> renew_reprocess_claim(core::store::Store& store, std::int64_t now_ms);

}  // namespace tolvar::sync::oplog
