#include "sync/oplog/reprocess_claim.h"

namespace tolvar::sync::oplog {

// No sync identity is kept yet: this device is the library's only one, so
// nothing is recorded and no other device's claim can stand.

base::Result<std::optional<ReprocessClaim>> take_reprocess_claim(core::store::Store& /*store*/,
                                                                 std::string_view name, std::int64_t now_ms) {
  return ReprocessClaim{std::string(name), now_ms};
}

base::Result<std::optional<ReprocessClaim>> active_reprocess_claim(core::store::Store& /*store*/) {
  return std::nullopt;
}

base::Result<bool> renew_reprocess_claim(core::store::Store& /*store*/, std::int64_t /*now_ms*/) { return true; }

base::Result<bool> release_reprocess_claim(core::store::Store& /*store*/) { return false; }

base::Result<std::optional<ReprocessClaim>> rescan_blocker(core::store::Store& /*store*/,
                                                           std::span<const std::int64_t> /*track_ids*/) {
  return std::nullopt;
}

}  // namespace tolvar::sync::oplog
