#include "meta/organize/move_journal.h"

#include <array>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/log.h"
#include "base/paths.h"
#include "core/folders/guarded_ops.h"
#include "core/folders/write_guard.h"
#include "core/store/store.h"
#include "meta/covers/file_errors.h"
#include "meta/organize/file_moves.h"

namespace tolvar::meta::organize {

namespace fs = std::filesystem;
namespace folders = core::folders;
using base::Result;
using core::store::Store;

namespace {

using detail::move_step;
using detail::MoveStep;

constexpr std::array<std::chrono::milliseconds, 5> kRemoveWaits = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(50), std::chrono::milliseconds(100),
    std::chrono::milliseconds(200), std::chrono::milliseconds(400)};

// Anything at the path, a dangling link included.
using base::something_at;
// An entry the path leads to, links followed.
bool exists_following(const fs::path& p) { return base::read_file_meta(p).has_value(); }

// The checks before a move, and the destination's folder made.
Result<void> prepare_destination(const fs::path& destination) {
  if (something_at(destination)) return base::fail(fmt::format("{} is already there", base::path_text(destination)));
  const fs::path folder = destination.parent_path();
  if (folder.empty()) return base::fail("no folder");
  if (auto made = folders::guarded_create_folders(folder); !made) {
    return std::unexpected(covers::file_error_ctx(made.error(), fmt::format("create {}", base::path_text(folder))));
  }
  return {};
}

Result<void> record_place(Store& store, std::int64_t track_id, const fs::path& path) {
  const FileStat st = TRY(file_stat(path));
  return store.set_path(track_id, base::path_text(path), static_cast<std::int64_t>(st.size), st.mtime);
}

// Moves the file and points the track at it; when the library can't learn
// the new place, the file goes back so that the two still agree.
Result<void> move_and_record(Store& store, std::int64_t track_id, const fs::path& source,
                             const fs::path& destination) {
  TRY(copy_then_remove(source, destination));
  if (auto recorded = record_place(store, track_id, destination); !recorded) {
    (void)copy_then_remove(destination, source);
    return std::unexpected(covers::file_error_ctx(recorded.error(), "update store path"));
  }
  move_step(MoveStep::path_recorded);
  return {};
}

Result<bool> owned(Store& store, const std::string& path) {
  return TRY(store.db().query_one<std::int64_t>("SELECT count(*) FROM tracks WHERE path = ?1", path)) > 0;
}

// Points the track at a file found after an interrupted move; false (and
// said in the log) when that fails.
bool adopt(Store& store, std::int64_t track_id, const std::string& path) {
  if (auto r = record_place(store, track_id, path); !r) {
    base::log_line(fmt::format("organize: adopting {} after an interrupted move: {}", path, r.error().chain()));
    return false;
  }
  return true;
}

// Decides one journal row from where the files are and where the track
// points; true when the row can be closed.
Result<bool> settle(Store& store, const core::store::FileOp& op, const std::string& track_path,
                    const RetryWait& wait) {
  // A copy across file systems cut short lies under its working name; it
  // is never the only copy.
  if (const fs::path partial = partial_path_for(op.dest); something_at(partial)) {
    (void)folders::guarded_remove_file(partial);
  }
  const bool at_src = track_path == op.src;
  const bool at_dest = track_path == op.dest;
  if (at_src == at_dest) return true;  // both (a move onto itself) or neither: nothing to do
  const bool src_exists = exists_following(op.src);
  const bool dest_exists = exists_following(op.dest);

  if (at_src) {
    if (!dest_exists) return true;  // the file never left
    if (src_exists) {
      // Killed after copying, before the source went: the copy goes.
      if (TRY(owned(store, op.dest))) return true;
      return remove_file_retrying(op.dest, wait);
    }
    return adopt(store, op.track_id, op.dest);  // moved, not yet recorded
  }

  if (!src_exists) return true;  // the move is complete
  if (dest_exists) {
    // Recorded, but the source was not removed yet.
    if (TRY(owned(store, op.src))) return true;
    return remove_file_retrying(op.src, wait);
  }
  // The library points at a destination that isn't there while the source
  // is: the source is the only copy, so it is kept and the track goes back.
  return adopt(store, op.track_id, op.src);
}

}  // namespace

Result<FileStat> file_stat(const fs::path& path) {
  const auto meta = TRY(base::read_file_meta(path));
  if (!meta.modified) {
    return base::fail(std::errc::not_supported, fmt::format("{}: no modification time", base::path_text(path)));
  }
  return FileStat{meta.size, meta.modified->seconds < 0 ? 0 : meta.modified->seconds};
}

Result<std::vector<fs::path>> move_track_file(Store& store, std::int64_t track_id, const fs::path& source,
                                              const fs::path& destination, const fs::path& allowed) {
  const std::string src_text = base::path_text(source);
  const std::string allowed_text = base::path_text(allowed);
  if (!base::path_inside(source, allowed) || base::path_inside(allowed, source)) {
    return base::fail(fmt::format("{} is not under {}", src_text, allowed_text));
  }
  TRY(prepare_destination(destination));

  const std::int64_t row = TRY(store.begin_file_op(track_id, src_text, base::path_text(destination)));
  move_step(MoveStep::journal_opened);
  auto moved = move_and_record(store, track_id, source, destination);
  // A row left open is closed by the next replay: the track's path and the
  // files agree by then.
  (void)store.end_file_op(row);
  move_step(MoveStep::journal_closed);
  if (!moved) return std::unexpected(std::move(moved.error()));

  auto companions = carry_companions(source, destination);
  move_step(MoveStep::companions_carried);
  tidy_after_move(source, destination.parent_path(), allowed);
  move_step(MoveStep::tidied);
  return companions;
}

bool close_move(Store& store, std::int64_t row_id, const fs::path& source, const RetryWait& wait) {
  if (!remove_file_retrying(source, wait)) {
    base::log_line(fmt::format("organize: couldn't remove {} yet (in use?); will retry", base::path_text(source)));
    return false;
  }
  move_step(MoveStep::source_removed);
  if (auto closed = store.end_file_op(row_id); !closed) {
    base::log_line(fmt::format("organize: closing move {}: {}", row_id, closed.error().chain()));
  }
  move_step(MoveStep::journal_closed);
  return true;
}

bool remove_file_retrying(const fs::path& path, const RetryWait& wait) {
  for (auto pause : kRemoveWaits) {
    if (pause.count() > 0) {
      if (wait) {
        wait(pause);
      } else {
        std::this_thread::sleep_for(pause);
      }
    }
    // The guard is asked afresh each time; a refusal is a failed attempt.
    if (folders::guarded_remove_file(path)) return true;
    if (!something_at(path)) return true;
  }
  return false;
}

Result<std::uint64_t> replay_moves(Store& store, const RetryWait& wait) {
  folders::ScopedWrites scope(folders::WriteScope::user_action);
  const auto ops = TRY(store.file_ops());
  std::uint64_t closed = 0;
  for (const auto& op : ops) {
    // A failed read stops the replay: closing the row would forget a move
    // that may still need finishing.
    const auto path =
        TRY(store.db().query_optional<std::optional<std::string>>("SELECT path FROM tracks WHERE id = ?1", op.track_id));
    const bool done = path && *path ? TRY(settle(store, op, **path, wait)) : true;
    if (!done) continue;
    TRY(store.end_file_op(op.id));
    ++closed;
  }
  return closed;
}

Result<std::vector<fs::path>> move_in_inbox(Store& store, std::int64_t track_id, const fs::path& source,
                                            const fs::path& destination, const LibraryFolders& folders) {
  const auto strictly_inside = [](const fs::path& p, const fs::path& folder) {
    return base::path_inside(p, folder) && !base::path_inside(folder, p);
  };
  if (!strictly_inside(source, folders.inbox) || !strictly_inside(destination, folders.inbox)) {
    return base::fail("only moves inside the Inbox");
  }
  if (base::path_inside(destination, folders.library)) return base::fail("never into the Library");
  TRY(prepare_destination(destination));
  TRY(move_and_record(store, track_id, source, destination));

  auto companions = carry_companions(source, destination);
  tidy_after_move(source, destination.parent_path(), folders.inbox);
  return companions;
}

}  // namespace tolvar::meta::organize
