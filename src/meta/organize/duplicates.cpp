#include "meta/organize/duplicates.h"

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/paths.h"
#include "core/folders/guarded_ops.h"
#include "core/store/store.h"
#include "meta/covers/file_errors.h"
#include "meta/organize/file_moves.h"
#include "meta/organize/move_journal.h"

namespace tolvar::meta::organize {

namespace fs = std::filesystem;
namespace folders = core::folders;
using base::Result;
using core::store::Store;

fs::path duplicates_folder(const LibraryFolders& f) { return f.inbox / kDuplicatesFolder; }

Result<Parked> park_duplicate(Store& store, std::int64_t track_id, const fs::path& path, const fs::path& library_copy,
                              const LibraryFolders& f) {
  const fs::path dups = duplicates_folder(f);
  const fs::path parent = path.parent_path();
  if (parent.empty()) return base::fail("file has no parent");
  if (base::path_inside(parent, dups)) return Parked{library_copy, path};

  fs::path target_folder = dups;
  if (base::path_inside(parent, f.inbox)) target_folder /= parent.lexically_normal().lexically_relative(f.inbox.lexically_normal());
  target_folder = target_folder.lexically_normal();
  if (auto made = folders::guarded_create_folders(target_folder); !made) {
    return std::unexpected(covers::file_error_ctx(made.error(), fmt::format("create {}", base::path_text(target_folder))));
  }
  if (!path.has_filename()) return base::fail("no file name");
  fs::path destination = target_folder / path.filename();
  if (base::something_at(destination)) destination = free_path(destination);

  // Like every other move of a song's file, under a journal row: a crash
  // between the move and the new path being recorded is settled by the
  // replay rather than leaving the track pointing at nothing.
  const std::string src_text = base::path_text(path);
  const std::int64_t row = TRY(store.begin_file_op(track_id, src_text, base::path_text(destination)));
  detail::move_step(detail::MoveStep::journal_opened);
  auto moved = [&]() -> Result<void> {
    TRY(copy_then_remove(path, destination));
    const FileStat st = TRY(file_stat(destination));
    if (auto set = store.set_path(track_id, base::path_text(destination), static_cast<std::int64_t>(st.size), st.mtime);
        !set) {
      (void)copy_then_remove(destination, path);
      return std::unexpected(covers::file_error_ctx(set.error(), "update store path"));
    }
    detail::move_step(detail::MoveStep::path_recorded);
    return {};
  }();
  // When the moved file's size can't be read the row stays: the file lies
  // parked while the track still names its old place, which the replay
  // settles.
  if (moved || !base::something_at(destination)) {
    (void)store.end_file_op(row);
    detail::move_step(detail::MoveStep::journal_closed);
  }
  if (!moved) return std::unexpected(std::move(moved.error()));

  tidy_after_move(path, target_folder, f.inbox);
  detail::move_step(detail::MoveStep::tidied);
  return Parked{library_copy, destination};
}

Result<void> recycle_duplicate(const fs::path& path, const LibraryFolders& f) {
  const fs::path dups = duplicates_folder(f);
  const std::string text = base::path_text(path);
  // Strictly inside: the folder itself is no parked file.
  if (!base::path_inside(path, dups) || base::path_inside(dups, path)) {
    return base::fail(fmt::format("{} isn't in Inbox/Duplicates", text));
  }
  const auto meta = base::read_file_meta(path);
  if (!meta || !meta->is_regular) return base::fail(fmt::format("{} isn't there any more", text));
  if (auto sent = folders::send_to_recycle_bin(path); !sent) {
    return std::unexpected(covers::file_error_ctx(sent.error(), fmt::format("send {} to the Recycle Bin", text)));
  }
  return {};
}

}  // namespace tolvar::meta::organize
