#pragma once
// The op-log's housekeeping after a scan and at start: songs no device can
// serve any more, sync entries that newer ones replaced, and changes put in
// quarantine. A library without a sync identity has no other device and no
// entries, so each finds nothing to do.

#include <cstdint>
#include <utility>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::sync::oplog {

// Retires the remote songs whose fetch failed `failed_fetches` times on every
// device; how many.
base::Result<std::uint64_t> retire_unservable(core::store::Store& store, std::uint32_t failed_fetches);

// Drops the sync entries that newer ones replaced; how many.
base::Result<std::uint64_t> trim_sync_entries(core::store::Store& store);

// Retries the changes put in quarantine: (retried, still failing).
base::Result<std::pair<std::uint64_t, std::uint64_t>> retry_quarantine(core::store::Store& store);

}  // namespace tolvar::sync::oplog
