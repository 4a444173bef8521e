#include "engine/save_tags.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "core/store/user_fields.h"
#include "engine/job_queue.h"
#include "engine/text_reembed.h"
#include "engine/words.h"
#include "meta/todo/write_file_tags.h"

namespace tolvar::engine {

namespace {

// Steps that change only the library; every operation commits on its own, so
// what ran before an error stays.
Result<std::uint64_t> apply_library_changes(core::store::Store& store, const tags::TagEdit& edit) {
  std::uint64_t changes = 0;
  for (const std::int64_t id : edit.tracks) {
    for (const auto& name : edit.reverts) {
      if (TRY(store.revert_field(id, name))) ++changes;
    }
    changes += static_cast<std::uint64_t>(TRY(store.edit_fields(id, edit.fields)));
  }
  for (const auto& [id, values] : edit.per_track) {
    changes += static_cast<std::uint64_t>(TRY(store.edit_fields(id, values)));
  }
  for (const auto& set : edit.field_sets) {
    // The seven editable fields have columns of their own; every other field
    // the editor sets (composer, label, ...) is one of the user's stored fields.
    const bool changed = core::store::is_editable_field(set.field)
                             ? TRY(store.set_track_field(set.track_id, set.field, set.value))
                             : TRY(store.set_stored_field(set.track_id, set.field, set.value));
    if (changed) ++changes;
  }
  for (const auto& tag : edit.unhide) {
    const std::int64_t deleted = TRY(store.db().execute(
        "DELETE FROM tag_hidden WHERE track_id = ?1 AND source = ?2 AND kind = ?3 AND name = ?4", tag.track_id,
        tag.source, tag.kind, tag.name));
    if (deleted > 0) {
      TRY(store.db().execute("UPDATE tracks SET text_dirty = 1 WHERE id = ?1", tag.track_id));
      changes += static_cast<std::uint64_t>(deleted);
    }
  }
  return changes;
}

// The songs whose files follow the edit: `tracks`, then each single change's
// song once. Per-track values and shown-again tags add none.
std::vector<std::int64_t> songs_to_write(const tags::TagEdit& edit) {
  std::vector<std::int64_t> out = edit.tracks;
  for (const auto& set : edit.field_sets) {
    if (std::find(out.begin(), out.end(), set.track_id) == out.end()) out.push_back(set.track_id);
  }
  return out;
}

}  // namespace

base::Result<SaveOutcome> save_tags(core::store::Store& store, const WorkerContext& context,
                                    const tags::TagEdit& edit, bool write_files) {
  SaveOutcome out;
  out.changes = TRY(apply_library_changes(store, edit));

  if (auto embedded = re_embed_texts(store, context.storage.models)) {
    out.re_embedded = embedded->size();
  } else {
    out.suffix += fmt::format(" · re-embedding failed, will retry: {}", embedded.error().chain());
  }
  if (!write_files) return out;

  // Taken only now, with no transaction open: a store thread waiting here
  // holds nothing another writer needs.
  const FileWriteHold hold = hold_file_write_lock();
  const auto& paths = context.storage.paths;
  if (!paths) return base::fail("no Library folder (dev store)");
  const std::vector<std::filesystem::path> roots = {paths->library, paths->inbox};

  std::uint64_t written = 0;
  std::uint64_t genre_kept = 0;
  std::vector<std::string> failures;
  for (const std::int64_t id : songs_to_write(edit)) {
    auto report = meta::todo::write_file_tags(store, id, roots);
    if (!report) {
      base::log_line(fmt::format("tags save: song {} not written: {}", id, report.error().chain()));
      failures.push_back(report.error().text());
      continue;
    }
    ++written;
    if (report->genres_left_out) ++genre_kept;
  }

  out.suffix += fmt::format(" · wrote {} file{}", written, plural_s(written));
  if (genre_kept > 0) {
    out.suffix += fmt::format(" · genre not written into {} file{} (kept in Tolvar)", genre_kept, plural_s(genre_kept));
  }
  if (!failures.empty()) {
    out.failure_note =
        fmt::format("Saved in Tolvar, but {} file{} not written: {}. Written on the next save once it can be (see tolvar.log).",
                    failures.size(), failures.size() == 1 ? " was" : "s were", failures.front());
  }
  return out;
}

std::string saved_status_text(const SaveOutcome& out, std::size_t track_count) {
  if (out.changes + out.re_embedded == 0) return fmt::format("No changes{}", out.suffix);
  return fmt::format("Saved {} change{} on {} track{} · {} re-embedded{}", out.changes, plural_s(out.changes),
                     track_count, plural_s(track_count), out.re_embedded, out.suffix);
}

}  // namespace tolvar::engine
