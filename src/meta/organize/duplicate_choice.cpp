#include "meta/organize/duplicate_choice.h"

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/paths.h"
#include "core/folders/guarded_ops.h"
#include "core/folders/write_guard.h"
#include "core/store/store.h"
#include "meta/covers/file_errors.h"
#include "meta/organize/duplicates.h"
#include "meta/organize/existing_copies.h"
#include "meta/organize/file_moves.h"
#include "meta/organize/move_journal.h"
#include "meta/organize/staged_filing.h"
#include "meta/tags/track_number_style.h"

namespace tolvar::meta::organize {

namespace fs = std::filesystem;
namespace folders = core::folders;
using base::Result;
using core::store::Store;

namespace {

constexpr std::string_view kNeedsNames = "it needs a title and an artist";

fs::path with_extension_of(fs::path path, const fs::path& other) {
  path.replace_extension(other.extension());
  return path;
}

fs::path free_or_taken(const fs::path& p) { return base::something_at(p) ? free_path(p) : p; }

// The Inbox file is removed only once its copy is in place and the track
// points at it; the folders it leaves are tidied up to its root.
void finish_inbox_side(Store& store, std::int64_t row, const fs::path& path, const fs::path& root,
                       const fs::path& new_path) {
  if (close_move(store, row, path)) tidy_after_move(path, new_path.parent_path(), root);
}

Result<void> point_at(Store& store, std::int64_t track_id, const fs::path& path) {
  const FileStat st = TRY(file_stat(path));
  return store.set_path(track_id, base::path_text(path), static_cast<std::int64_t>(st.size), st.mtime);
}

}  // namespace

Result<fs::path> inbox_root_of(const fs::path& path, const fs::path& inbox) {
  const std::string text = base::path_text(path);
  if (!base::something_at(path)) return base::fail(fmt::format("{} isn't there any more", text));
  const fs::path dups = inbox / kDuplicatesFolder;
  if (base::path_inside(path, dups) && !base::path_inside(dups, path)) return dups;
  if (base::path_inside(path, inbox) && !base::path_inside(inbox, path)) return inbox;
  return base::fail(fmt::format("{} isn't in the Inbox", text));
}

Result<fs::path> keep_both(Store& store, std::int64_t track_id, const fs::path& path, const LibraryFolders& f,
                           bool write) {
  const fs::path root = TRY(inbox_root_of(path, f.inbox));
  const auto names = TRY(filing_names(store, track_id));
  if (!names) return base::fail(std::string(kNeedsNames));
  const TargetFolders target = TRY(target_path(store, track_id, *names, f.library));
  std::string ext = base::path_text(path.extension());
  if (!ext.empty()) ext.erase(0, 1);
  const fs::path destination = free_or_taken(target.file_folder / file_name_for(*names, ext));
  const auto text_tags = TRY(store.visible_text_tags(track_id));
  const StagedFile staged = TRY(stage_into_library(store, track_id, path, destination, *names, text_tags, write));
  finish_inbox_side(store, staged.row_id, path, root, destination);
  TRY(store.db().execute(
      "INSERT INTO edits (track_id, field, at) VALUES (?1, ?2, CAST(strftime('%s','now') AS INTEGER))", track_id,
      "undo:kept_both"));
  return destination;
}

Result<Replaced> replace_library_copy(Store& store, std::int64_t track_id, const fs::path& path,
                                      const LibraryFolders& f, bool write) {
  const fs::path root = TRY(inbox_root_of(path, f.inbox));
  auto names = TRY(filing_names(store, track_id));
  if (!names) return base::fail(std::string(kNeedsNames));
  const auto copy = TRY(filed_path_of(store, track_id, f));
  if (!copy || !base::something_at(*copy)) {
    return base::fail("the Library copy isn't there any more: use Keep both");
  }
  const fs::path library_path = *copy;
  std::optional<std::int64_t> old_track;
  if (auto found = store.track_id_by_path(base::path_text(library_path))) old_track = *found;

  const fs::path folder = library_path.parent_path();
  if (folder.empty() || !folder.has_filename()) return base::fail("library file has no folder");
  const fs::path park_folder = f.inbox / kDuplicatesFolder / folder.filename();
  if (auto made = folders::guarded_create_folders(park_folder); !made) {
    return std::unexpected(covers::file_error_ctx(made.error(), fmt::format("create {}", base::path_text(park_folder))));
  }
  if (!library_path.has_filename()) return base::fail("no file name");
  const fs::path parked = free_or_taken(park_folder / library_path.filename());

  // The Library copy steps aside first; every later failure puts it back.
  TRY(copy_then_remove(library_path, parked));
  auto put_back = [&] {
    if (copy_then_remove(parked, library_path) && old_track) (void)point_at(store, *old_track, library_path);
  };
  if (old_track) {
    if (auto st = file_stat(parked); !st) {
      (void)copy_then_remove(parked, library_path);
      return std::unexpected(st.error());
    }
    if (auto moved = point_at(store, *old_track, parked); !moved) {
      (void)copy_then_remove(parked, library_path);
      return std::unexpected(covers::file_error_ctx(moved.error(), "update store path"));
    }
    if (auto data = store.move_track_data(*old_track, track_id); !data) {
      put_back();
      return std::unexpected(covers::file_error_ctx(data.error(), "move plays / lyrics / edits"));
    }
  }

  const fs::path new_path = free_or_taken(with_extension_of(library_path, path));
  if (auto again = filing_names(store, track_id); again && *again) names = std::move(*again);
  auto staged = [&]() -> Result<StagedFile> {
    const auto text_tags = TRY(store.visible_text_tags(track_id));
    return stage_into_library(store, track_id, path, new_path, *names, text_tags, write);
  }();
  if (!staged) {
    if (old_track) (void)store.move_track_data(track_id, *old_track);
    put_back();
    return std::unexpected(std::move(staged.error()));
  }
  finish_inbox_side(store, staged->row_id, path, root, new_path);
  return Replaced{new_path, parked};
}

Result<DuplicateChoiceResult> apply_duplicate_choice(Store& store, std::span<const std::int64_t> track_ids,
                                                     const LibraryFolders& f, const FilingOptions& options,
                                                     DuplicateChoice choice) {
  folders::ScopedWrites scope(folders::WriteScope::user_action);
  tags::set_track_number_style(numbering_style_for(options));
  DuplicateChoiceResult out;
  bool replaced_any = false;
  for (const std::int64_t id : track_ids) {
    auto path = store.track_path(id);
    if (!path) {
      out.failed.emplace_back(id, "no such song");
      continue;
    }
    Result<fs::path> done = [&]() -> Result<fs::path> {
      if (choice == DuplicateChoice::keep_both) return keep_both(store, id, *path, f, options.write_files);
      return TRY(replace_library_copy(store, id, *path, f, options.write_files)).library_path;
    }();
    if (!done) {
      out.failed.emplace_back(id, done.error().chain());
      continue;
    }
    if (options.upload) TRY(store.queue_upload(id));
    out.done.emplace_back(id, *done);
    replaced_any = replaced_any || choice == DuplicateChoice::replace;
  }
  if (replaced_any) TRY(store.link_duplicates());
  return out;
}

Result<fs::path> keep_both_writing(Store& store, std::int64_t track_id, const fs::path& path,
                                   const LibraryFolders& folders) {
  return keep_both(store, track_id, path, folders, filing_options(todo::effective_todo_settings()).write_files);
}

Result<Replaced> replace_library_copy_writing(Store& store, std::int64_t track_id, const fs::path& path,
                                              const LibraryFolders& folders) {
  return replace_library_copy(store, track_id, path, folders,
                              filing_options(todo::effective_todo_settings()).write_files);
}

}  // namespace tolvar::meta::organize
