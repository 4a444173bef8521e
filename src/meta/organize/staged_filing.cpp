#include "meta/organize/staged_filing.h"

#include <cmath>

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/folders/guarded_ops.h"
#include "core/store/store.h"
#include "meta/covers/file_errors.h"
#include "meta/organize/existing_copies.h"
#include "meta/organize/file_moves.h"
#include "meta/organize/move_journal.h"
#include "meta/organize/name_writer.h"
#include "meta/tags/file_tags.h"
#include "meta/tags/staged_write.h"
#include "meta/tags/tag_writer.h"

namespace tolvar::meta::organize {

namespace fs = std::filesystem;
namespace folders = core::folders;
using base::Result;
using core::store::Store;

namespace {

// Writing tags may move the audio a little (padding, a frame rewritten);
// more than this and the write damaged it.
constexpr double kDurationSlackSeconds = 1.0;

std::string extension_text(const fs::path& p) {
  std::string ext = base::path_text(p.extension());
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext;
}

}  // namespace

Result<double> file_duration(const fs::path& path) {
  const tags::FileTags read = tags::read_file_tags(path, true, false);
  if (!read.has_length) {
    return std::unexpected(covers::file_error_ctx(base::Error(read.error.value_or("no audio properties")),
                                                  fmt::format("read {}", base::path_text(path))));
  }
  return read.length;
}

Result<StagedFile> stage_into_library(Store& store, std::int64_t track_id, const fs::path& source,
                                      const fs::path& destination, const TrackIdentity& names,
                                      const std::vector<core::store::TextTag>& text_tags, bool write) {
  const bool identified = !base::trim_white_space(names.mb_recording_id).empty();
  std::vector<core::store::TrackField> fields;
  if (write && identified) fields = TRY(store.shown_track_fields(track_id));

  const fs::path folder = destination.parent_path();
  if (folder.empty()) return base::fail("library path has no parent");
  if (auto made = folders::guarded_create_folders(folder); !made) {
    return std::unexpected(covers::file_error_ctx(made.error(), fmt::format("create {}", base::path_text(folder))));
  }

  const std::string src_text = base::path_text(source);
  const std::string dest_text = base::path_text(destination);
  // The working copy has the name a tag write of the destination would use:
  // hidden, marked, and passed over by the scan and by every carry.
  const fs::path staging = tags::staged_path_for(destination);
  // Only a run that died leaves one here: filing runs one song at a time.
  if (base::something_at(staging)) (void)folders::guarded_remove_file(staging);
  auto drop_staging = [&] { (void)folders::guarded_remove_file(staging); };
  auto copy_in = [&]() -> Result<void> {
    if (auto copied = copy_to_new_file(source, staging); !copied) {
      return std::unexpected(covers::file_error_ctx(
          copied.error(), fmt::format("copy {} → {}", src_text, base::path_text(staging))));
    }
    return {};
  };
  TRY(copy_in());

  StagedFile out;
  if (write) {
    // An identified song gets its names, stored fields and tags; one
    // without an identification its names only.
    const auto written = [&]() -> Result<void> {
      if (!identified) return sync_names(staging, names);
      TRY(tags::write_song_tags(staging, tags::song_tags_of(names), text_tags, fields, true));
      return {};
    }();
    if (!written) {
      const std::string why = written.error().chain();
      base::log_line(fmt::format("organize: {}: {} not written ({}); moving the file as it is", src_text,
                                 identified ? "tags" : "names", why));
      // The failed write may have left the copy half-changed: start again
      // from the source, untouched.
      drop_staging();
      if (auto again = copy_in(); !again) {
        drop_staging();
        return std::unexpected(std::move(again.error()));
      }
      out.note = why;
    }
  }

  auto fail_staged = [&](base::Error e) -> Result<StagedFile> {
    drop_staging();
    return std::unexpected(std::move(e));
  };
  const auto before = file_duration(source);
  if (!before) return fail_staged(before.error());
  const auto after = file_duration(staging);
  if (!after) return fail_staged(after.error());
  if (std::abs(*before - *after) > kDurationSlackSeconds) {
    return fail_staged(base::Error(fmt::format("duration changed after tagging: {:.2f}s → {:.2f}s", *before, *after)));
  }
  if (base::something_at(destination)) {
    return fail_staged(base::Error(fmt::format("{} appeared while staging", dest_text)));
  }
  detail::move_step(detail::MoveStep::staged);

  auto row = store.begin_file_op(track_id, src_text, dest_text);
  if (!row) return fail_staged(row.error());
  out.row_id = *row;
  detail::move_step(detail::MoveStep::journal_opened);
  if (auto renamed = rename_no_replace(staging, destination); !renamed) {
    (void)store.end_file_op(out.row_id);
    return fail_staged(covers::file_error_ctx(renamed.error(), fmt::format("rename {} → {}", base::path_text(staging), dest_text)));
  }
  detail::move_step(detail::MoveStep::renamed);

  // From here the new file is ours; when the track can't be pointed at it,
  // it goes again so that no second copy is left for the scan to find.
  auto recorded = [&]() -> Result<void> {
    const FileStat st = TRY(file_stat(destination));
    if (auto set = store.set_path(track_id, dest_text, static_cast<std::int64_t>(st.size), st.mtime); !set) {
      return std::unexpected(covers::file_error_ctx(set.error(), "update store path"));
    }
    return {};
  }();
  if (!recorded) {
    (void)folders::guarded_remove_file(destination);
    (void)store.end_file_op(out.row_id);
    return std::unexpected(std::move(recorded.error()));
  }
  detail::move_step(detail::MoveStep::path_recorded);
  return out;
}

Result<FileOneOutcome> file_one_track(Store& store, std::int64_t track_id, const fs::path& current,
                                      const LibraryFolders& f, const TrackIdentity& names, bool write) {
  const auto text_tags = TRY(store.visible_text_tags(track_id));
  if (auto copy = TRY(library_copy_of(store, track_id, names, f.library))) {
    return FileOneOutcome(TRY(park_duplicate(store, track_id, current, *copy, f)));
  }
  const TargetFolders target = TRY(target_path(store, track_id, names, f.library));
  fs::path destination = target.file_folder / file_name_for(names, extension_text(current));
  if (base::something_at(destination)) {
    if (TRY(same_song_at(store, track_id, names, destination))) {
      return FileOneOutcome(TRY(park_duplicate(store, track_id, current, destination, f)));
    }
    destination = free_path(destination);
  }
  const StagedFile staged = TRY(stage_into_library(store, track_id, current, destination, names, text_tags, write));

  Filed filed;
  filed.path = destination;
  filed.names_unwritten = staged.note;
  filed.carried = carry_companions(current, destination);
  detail::move_step(detail::MoveStep::companions_carried);
  filed.source_gone = close_move(store, staged.row_id, current);
  if (filed.source_gone) {
    auto tidied = tidy_after_move(current, target.album_folder, f.inbox);
    filed.carried.insert(filed.carried.end(), tidied.begin(), tidied.end());
    detail::move_step(detail::MoveStep::tidied);
  }
  return FileOneOutcome(std::move(filed));
}

}  // namespace tolvar::meta::organize
