#pragma once
// The engine's handle on the sync service. So far only what the engine's
// exit needs of it: the stop flag and the slot of the running service.

#include <atomic>
#include <memory>
#include <mutex>

namespace tolvar::engine::sync {

struct SyncPump {
  std::atomic<bool> stop{false};
  // Guards the service slot.
  std::mutex service_lock;
  // A sync service was started at some point of this run.
  bool service_started = false;
};

// The process-wide handle, created on first use.
std::shared_ptr<SyncPump> sync_api_dispatch();

// Stops the running sync service and waits for its worker thread; whether a
// worker was running. Call with `service_lock` held. Nothing to stop yet:
// the sync service doesn't exist, so it answers that none was running.
bool stop_sync_service(SyncPump& pump);

}  // namespace tolvar::engine::sync
