#pragma once
// Removing songs from the library. Files are never deleted for good: they
// stay in their folder (kept off later scans) or go to the Recycle Bin.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine::library {

struct RemovalRequest {
  std::vector<std::int64_t> track_ids;
  std::vector<std::filesystem::path> paths;
  std::string label;  // what the request calls the songs, for the log
};

struct RemovalReport {
  std::vector<std::pair<std::string, std::string>> refused;  // path, reason
  std::uint64_t removed = 0;
  std::uint64_t trashed = 0;
  std::uint64_t companions_trashed = 0;
};

struct RemovalOutcome {
  bool ok = false;
  bool failed = false;
  std::string message;
};

struct RemovalJob {
  std::filesystem::path db;
  RemovalRequest request;
  // Set only when the user chose it, files may be written and Hands-off is off.
  bool to_recycle_bin = false;
  bool all_devices = false;
  unsigned delay_ms = 0;
};

base::Result<RemovalReport> remove_tracks(core::store::Store& store, const RemovalRequest& request,
                                          bool to_recycle_bin, bool all_devices);

RemovalOutcome remove_songs(const std::filesystem::path& db, const RemovalRequest& request, bool to_recycle_bin,
                            bool all_devices);

// The removal thread's body: publishes the outcome as a library notice.
void run_removal(RemovalJob job);

// Counts the removal among the file moves under way (the exit waits for
// them) and runs it on a thread of its own. False, with the count given
// back and the failure logged, when the thread can't be started.
bool start_removal(RemovalJob job);

// Told the ids of the songs about to go; answering true (the screen dropped
// their rows) lets the removal wait 300 ms, so the screen settles first.
using RemoveStartHook = std::function<bool(const std::vector<std::int64_t>&)>;

// Starts the pending removal the user confirmed. False, doing nothing, when
// none is pending; false, dropping it, when the library has no database file.
// The Recycle Bin is used only when asked for, files may be written and
// Hands-off is off. With `only_ids`, only a pending removal of exactly those
// songs is started; another one stays pending.
bool spawn_remove_thread(bool trash_requested, bool all_devices, const RemoveStartHook& hook,
                         const std::optional<std::vector<std::int64_t>>& only_ids = std::nullopt);

}  // namespace tolvar::engine::library
