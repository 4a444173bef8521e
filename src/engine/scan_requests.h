#pragma once
// The one way to ask for a scan of the music folders, and the thread that
// turns bursts of new files in the watched folders into one scan.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/channel.h"

namespace tolvar::engine {

// Queues one scan, or says in a plain sentence why not. Either way the pages
// learn it through EngineEvent::ScanState. Never blocks on the store threads.
std::optional<std::string> request_scan();

// Asks the running scan (or the import of dropped files) to stop; the pages
// hear it as the cancelling ScanState either way.
void cancel_scan();

// The drag-and-drop import's state: it scans its own files, so watched
// folders stay quiet while it runs and for a while after.
struct DropImportState {
  std::atomic<bool> running{false};
  // Wall-clock seconds when the last drop import ended; 0 before any.
  std::atomic<std::int64_t> last_end{0};
};
DropImportState& drop_import_state();

// What the watch trigger does beyond reading flags, so tests need no
// sleeping: wait while a scan runs, and tell the settings that the watched
// folders changed.
struct WatchTriggerHooks {
  std::function<void(std::chrono::seconds)> sleep;
  std::function<void()> raise;
};
// The settings area installs what telling it means (publishing its engine
// event); until then a quiet burst raises nothing.
void install_watched_folders_changed(std::function<void()> raise);
WatchTriggerHooks default_watch_trigger_hooks();

// Called after a quiet period: raises the change unless a drop import takes
// these files; waits in steps of 5 s while a scan runs.
void watch_scan_trigger(const WatchTriggerHooks& hooks);

// Receives the paths of new files and raises one trigger per burst, once no
// file has arrived for 3 s. Returns when the channel closes.
void watch_thread_body(base::Channel<std::string>& arrivals, const WatchTriggerHooks& hooks);

// The `watch_folders` preference: on unless it is the JSON false.
bool watch_folders_on();

}  // namespace tolvar::engine
