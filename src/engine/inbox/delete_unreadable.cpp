#include "engine/inbox/delete_unreadable.h"

#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/paths.h"
#include "core/folders/guarded_ops.h"
#include "core/store/store.h"
#include "engine/events.h"
#include "engine/job_queue.h"

namespace tolvar::engine::inbox {

base::Error trash_error(const std::filesystem::path& path, const base::Error& cause) {
  return base::Error(fmt::format("send {} to the Recycle Bin: {}", base::path_text(path), cause.text()));
}

base::Result<void> delete_unreadable_file(const std::optional<std::filesystem::path>& db, std::int64_t track_id,
                                          const std::filesystem::path& path) {
  if (auto sent = core::folders::send_to_recycle_bin(path); !sent) return std::unexpected(trash_error(path, sent.error()));
  if (track_id < 0 || !db) return {};
  auto store = TRY(core::store::open_store_at(*db));
  // Forgetting deletes the row only; the ignore list keeps a later scan
  // from adding the file back.
  const std::vector<std::string> paths = {base::path_text(path)};
  TRY(store.ignore_files(paths));
  const std::vector<std::int64_t> ids = {track_id};
  TRY(store.forget_track(ids));
  return {};
}

void delete_unreadable_thread_body(std::filesystem::path path, std::int64_t track_id,
                                   std::optional<std::filesystem::path> db) {
  base::Result<void> outcome = std::unexpected(base::Error("the delete stopped unexpectedly"));
  try {
    outcome = delete_unreadable_file(db, track_id, path);
  } catch (...) {
    // Lowered below all the same, so the exit never waits for this one.
  }
  file_move_ends();
  base::log_line(fmt::format("inbox: delete unreadable {}: {}", base::path_text(path),
                             outcome ? std::string("Ok(())") : fmt::format("Err({:?})", outcome.error().text())));
  std::string text = outcome ? std::string("Sent to the Recycle Bin.")
                             : fmt::format("Couldn't do that: {}", outcome.error().text());
  publish_event(EngineEvent::InboxEnded{EngineEvent::InboxEnded::Action::delete_file, false, std::move(text)});
}

}  // namespace tolvar::engine::inbox
