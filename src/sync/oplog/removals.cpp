#include "sync/oplog/removals.h"

namespace tolvar::sync::oplog {

base::Result<void> record_removal(core::store::Store& /*store*/, std::span<const std::int64_t> /*track_ids*/,
                                  bool /*all_devices*/) {
  return {};
}

}  // namespace tolvar::sync::oplog
