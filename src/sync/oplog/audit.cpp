#include "sync/oplog/audit.h"

namespace tolvar::sync::oplog {

base::Result<std::uint64_t> retire_unservable(core::store::Store& /*store*/, std::uint32_t /*failed_fetches*/) {
  return 0;
}

base::Result<std::uint64_t> trim_sync_entries(core::store::Store& /*store*/) { return 0; }

base::Result<std::pair<std::uint64_t, std::uint64_t>> retry_quarantine(core::store::Store& /*store*/) {
  return std::pair<std::uint64_t, std::uint64_t>{0, 0};
}

}  // namespace tolvar::sync::oplog
