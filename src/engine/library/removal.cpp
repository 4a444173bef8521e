#include "engine/library/removal.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/paths.h"
#include "base/thread.h"
#include "core/folders/folder_state.h"
#include "core/folders/guarded_ops.h"
#include "core/store/store.h"
#include "engine/events.h"
#include "engine/job_queue.h"
#include "engine/library/covers.h"
#include "engine/library/file_facts.h"
#include "engine/tags/remove_question.h"
#include "sync/oplog/removals.h"

namespace tolvar::engine::library {

namespace fs = std::filesystem;

namespace {

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Lowers the file-move count however the removal ends.
class FileMoveCount {
 public:
  FileMoveCount() = default;
  FileMoveCount(const FileMoveCount&) = delete;
  FileMoveCount& operator=(const FileMoveCount&) = delete;
  ~FileMoveCount() { file_move_ends(); }
};

const char* plural(std::uint64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

}  // namespace

base::Result<RemovalReport> remove_tracks(core::store::Store& store, const RemovalRequest& request,
                                          bool to_recycle_bin, bool all_devices) {
  RemovalReport report;
  if (to_recycle_bin) {
    if (core::folders::hands_off()) {
      return std::unexpected(base::Error(
          "Tolvar isn't changing music files on this device right now, so it can only remove them from Tolvar"));
    }
    std::vector<fs::path> trashed;
    for (const auto& path : request.paths) {
      if (!regular_file(path)) continue;
      if (auto sent = core::folders::send_to_recycle_bin(path); !sent) {
        report.refused.emplace_back(base::path_text(path), sent.error().text());
      } else {
        ++report.trashed;
        trashed.push_back(path);
      }
    }
    for (const auto& companion : companion_files(trashed)) {
      if (auto sent = core::folders::send_to_recycle_bin(companion); !sent) {
        report.refused.emplace_back(base::path_text(companion), sent.error().text());
      } else {
        ++report.companions_trashed;
      }
    }
  }
  std::vector<std::string> paths;
  paths.reserve(request.paths.size());
  for (const auto& path : request.paths) paths.push_back(base::path_text(path));
  TRY(store.ignore_files(paths));
  TRY(sync::oplog::record_removal(store, request.track_ids, all_devices));
  report.removed = TRY(store.forget_track(request.track_ids));
  return report;
}

RemovalOutcome remove_songs(const fs::path& db, const RemovalRequest& request, bool to_recycle_bin,
                            bool all_devices) {
  auto report = [&]() -> base::Result<RemovalReport> {
    auto store = TRY(core::store::open_store_at(db));
    return remove_tracks(store, request, to_recycle_bin, all_devices);
  }();
  if (!report) {
    base::log_line(fmt::format("remove: {}", report.error().chain()));
    return RemovalOutcome{false, true, fmt::format("Couldn't remove them: {}", report.error().text())};
  }
  const RemovalReport& r = *report;
  for (const auto& [path, reason] : r.refused) base::log_line(fmt::format("remove: recycle bin refused {}: {}", path, reason));
  base::log_line(fmt::format("remove: removed {}, trashed {} (+{} lyrics/covers), refused {}", r.removed, r.trashed,
                             r.companions_trashed, r.refused.size()));
  std::string count = fmt::format("{} {}", r.removed, plural(r.removed, "track", "tracks"));
  if (all_devices) count += " (from all your devices)";
  std::string message;
  if (to_recycle_bin) {
    const std::string files = r.trashed == 1 ? std::string("1 file is") : fmt::format("{} files are", r.trashed);
    message = fmt::format("Removed {} from Tolvar; {} in the Recycle Bin.", count, files);
  } else {
    message = fmt::format(
        "Removed {} from Tolvar. The files are still in their folder; Tolvar won't add them again on a scan.", count);
  }
  if (!r.refused.empty()) {
    const auto n = r.refused.size();
    message += fmt::format(" {} {} couldn't go to the Recycle Bin ({}). {} still on disk; Tolvar won't add {} again.",
                           n, plural(n, "file", "files"), r.refused.front().second, plural(n, "It's", "They're"),
                           plural(n, "it", "them"));
  }
  return RemovalOutcome{r.removed != 0, false, std::move(message)};
}

void run_removal(RemovalJob job) {
  FileMoveCount counted;
  if (job.delay_ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(job.delay_ms));
  auto outcome = remove_songs(job.db, job.request, job.to_recycle_bin, job.all_devices);
  publish_event(EngineEvent::LibraryNotice{
      EngineEvent::LibraryNotice::Removed{outcome.ok, outcome.failed, std::move(outcome.message)}});
}

bool start_removal(RemovalJob job) {
  file_move_begins();
  try {
    std::thread([job = std::move(job)]() mutable { run_removal(std::move(job)); }).detach();
    return true;
  } catch (const std::system_error& e) {
    // No thread will lower the count, so give it back here, or the exit
    // would wait for a move that never runs.
    file_move_ends();
    base::log_line(fmt::format("remove: couldn't start the removal: {}", e.what()));
    return false;
  }
}

bool spawn_remove_thread(bool trash_requested, bool all_devices, const RemoveStartHook& hook,
                         const std::optional<std::vector<std::int64_t>>& only_ids) {
  auto request = only_ids ? tags::take_pending_removal(*only_ids) : tags::take_pending_removal();
  if (!request) return false;
  auto db = open_request_store();
  if (!db) return false;
  RemovalJob job;
  job.db = std::move(*db);
  job.to_recycle_bin = trash_requested && core::folders::write_into_files() && !core::folders::hands_off();
  job.all_devices = all_devices;
  if (hook && hook(request->track_ids)) job.delay_ms = 300;
  base::log_line(fmt::format("remove: {}: {} tracks, trash={}, all devices={}", request->label,
                             request->track_ids.size(), job.to_recycle_bin, all_devices));
  job.request = std::move(*request);
  return start_removal(std::move(job));
}

}  // namespace tolvar::engine::library
