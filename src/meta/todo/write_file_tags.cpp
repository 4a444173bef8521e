#include "meta/todo/write_file_tags.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "core/store/store.h"
#include "meta/organize/move_journal.h"
#include "meta/pipeline/write_back.h"

namespace tolvar::meta::todo {

base::Result<tags::TagWriteReport> write_file_tags(core::store::Store& store, std::int64_t track_id,
                                                   const std::vector<std::filesystem::path>& roots) {
  const std::filesystem::path path = TRY(pipeline::write_back_path(store, track_id, roots));
  const auto names = TRY(store.track(track_id));
  if (!names) return base::fail(fmt::format("track {} has no names to write", track_id));
  const auto text_tags = TRY(store.visible_text_tags(track_id));
  const auto fields = TRY(store.shown_track_fields(track_id));

  // The writer works on a copy and renames it over the file only once the
  // written values read back.
  auto report = TRY(tags::write_song_tags(path, tags::song_tags_of(*names), text_tags, fields, true));

  const organize::FileStat st = TRY(organize::file_stat(path));
  TRY(store.set_path(track_id, base::path_text(path), static_cast<std::int64_t>(st.size), st.mtime));
  TRY(store.new_file_ver(track_id));
  return report;
}

}  // namespace tolvar::meta::todo
