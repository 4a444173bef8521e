#include "engine/sync/sync_pump.h"

namespace tolvar::engine::sync {

std::shared_ptr<SyncPump> sync_api_dispatch() {
  struct Slot {
    std::mutex lock;
    std::shared_ptr<SyncPump> pump;
  };
  // Never destroyed: the exit phase "sync" may run while statics go away.
  static auto* const slot = new Slot;
  std::lock_guard lock(slot->lock);
  if (!slot->pump) slot->pump = std::make_shared<SyncPump>();
  return slot->pump;
}

bool stop_sync_service(SyncPump& /*pump*/) { return false; }

}  // namespace tolvar::engine::sync
