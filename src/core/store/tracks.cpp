// Track rows and the registration of the files a scan finds.

#include "core/store/store.h"

namespace tolvar::core::store {

Result<Registration> Store::register_file(std::string_view path, std::int64_t size, std::int64_t mtime) {
  struct Known {
    std::int64_t id, size, mtime;
    std::string status;
  };
  std::optional<Known> known;
  {
    auto st = TRY(db_.prepare_cached("SELECT id, size, mtime, status FROM tracks WHERE path = ?1"));
    TRY(st->bind_all(path));
    if (TRY(st->step())) known = Known{st->int64(0), st->int64(1), st->int64(2), st->text(3)};
  }

  if (!known) {
    TRY(db_.execute("INSERT INTO tracks (path, size, mtime) VALUES (?1, ?2, ?3)", path, size, mtime));
    return Registration{db_.last_insert_rowid(), true};
  }

  if (known->size == size && known->mtime == mtime) {
    if (known->status == status_text(TrackStatus::Missing)) {
      TRY(db_.execute("UPDATE tracks SET status = COALESCE(missing_was, 'new'), missing_was = NULL WHERE id = ?1",
                      known->id));
    }
    return Registration{known->id, false};
  }

  // The content may have changed: everything computed from it is due again.
  TRY(db_.execute(
      "UPDATE tracks SET size = ?2, mtime = ?3, status = 'new', error = NULL, missing_was = NULL WHERE id = ?1",
      known->id, size, mtime));
  TRY(db_.execute("DELETE FROM audio_vec WHERE track_id = ?1", known->id));
  return Registration{known->id, true};
}

Result<std::unordered_map<std::string, FileIndexEntry>> Store::file_index() {
  std::unordered_map<std::string, FileIndexEntry> index;
  auto st = TRY(db_.prepare_cached("SELECT path, size, mtime, status = 'missing' FROM tracks"));
  while (TRY(st->step())) index.emplace(st->text(0), FileIndexEntry{st->int64(1), st->int64(2), st->int64(3) != 0});
  return index;
}

Result<void> Store::set_status(std::int64_t track_id, TrackStatus status) {
  TRY(db_.execute("UPDATE tracks SET status = ?2 WHERE id = ?1", track_id, status_text(status)));
  return {};
}

Result<std::vector<TrackFileRow>> Store::tracks_with_status(TrackStatus status) {
  std::vector<TrackFileRow> rows;
  auto st = TRY(db_.prepare_cached("SELECT id, path, size, mtime, status FROM tracks WHERE status = ?1 ORDER BY id"));
  TRY(st->bind_all(status_text(status)));
  while (TRY(st->step())) rows.push_back({st->int64(0), st->text(1), st->int64(2), st->int64(3), st->text(4)});
  return rows;
}

Result<std::optional<std::string>> Store::recording_at_path(std::string_view path) {
  auto st = TRY(db_.prepare_cached("SELECT mb_recording_id FROM tracks WHERE path = ?1"));
  TRY(st->bind_all(path));
  if (!TRY(st->step())) return std::optional<std::string>();
  return st->opt_text(0);
}

Result<std::optional<std::int64_t>> Store::track_id_by_path(std::string_view path) {
  auto st = TRY(db_.prepare_cached("SELECT id FROM tracks WHERE path = ?1"));
  TRY(st->bind_all(path));
  if (!TRY(st->step())) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(st->int64(0));
}

Result<std::string> Store::track_path(std::int64_t track_id) {
  auto st = TRY(db_.prepare("SELECT path FROM tracks WHERE id = ?1"));
  TRY(st.bind_all(track_id));
  if (!TRY(st.step())) return base::fail(sql::QueryError::NoRows, std::string(sql::kNoRowsText));
  return st.text(0);
}

Result<std::string> Store::new_file_ver(std::int64_t track_id) {
  // The database's clock and randomness, so every device makes ids alike.
  auto ver = TRY(db_.query_one<std::string>(
      "SELECT printf('%x-%s', CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER), "
      "lower(hex(randomblob(6))))"));
  TRY(db_.execute("UPDATE tracks SET file_ver = ?2, file_ver_local = ?2 WHERE id = ?1", track_id, ver));
  return ver;
}

}  // namespace tolvar::core::store
