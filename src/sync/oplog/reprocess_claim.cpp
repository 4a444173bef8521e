#include "sync/oplog/reprocess_claim.h"

namespace tolvar::sync::oplog {

base::Result<bool> renew_reprocess_claim(core::store::Store& /*store*/, std::int64_t /*now_ms*/) {
  // No sync identity is kept yet: this device is the library's only one.
  return true;
}

}  // namespace tolvar::sync::oplog
