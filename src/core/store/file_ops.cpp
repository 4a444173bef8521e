// The journal of file moves in flight, where a track's file lies, and the
// list of files the user removed from the library but kept on disk.

#include <fmt/format.h>

#include "base/clock.h"
#include "base/file_meta.h"
#include "base/text.h"
#include "core/store/prepare.h"
#include "core/store/store.h"

namespace tolvar::core::store {

Result<std::int64_t> Store::begin_file_op(std::int64_t track_id, std::string_view src, std::string_view dest) {
  TRY(db_.execute("INSERT INTO file_ops (track_id, src, dest, at) VALUES (?1, ?2, ?3, ?4)", track_id, src, dest,
                  base::clock().unix_seconds()));
  return db_.last_insert_rowid();
}

Result<std::vector<FileOp>> Store::file_ops() {
  std::vector<FileOp> ops;
  auto st = TRY(db_.prepare_cached("SELECT id, track_id, src, dest FROM file_ops ORDER BY id"));
  while (TRY(st->step())) ops.push_back({st->int64(0), st->int64(1), st->text(2), st->text(3)});
  return ops;
}

Result<void> Store::end_file_op(std::int64_t id) {
  TRY(db_.execute("DELETE FROM file_ops WHERE id = ?1", id));
  return {};
}

Result<void> Store::set_path(std::int64_t track_id, std::string_view path, std::int64_t size, std::int64_t mtime) {
  const std::string key = ignore_key(path);
  const bool was_ignored = TRY(sql::immediate_transaction(db_, [&]() -> Result<bool> {
    // A missing track holding this path steps aside, so the path stays unique.
    TRY(db_.execute(
        "UPDATE tracks SET path = path || '#missing-' || id WHERE path = ?2 AND status = 'missing' AND id <> ?1",
        track_id, path));
    TRY(db_.execute("UPDATE tracks SET path = ?2, size = ?3, mtime = ?4 WHERE id = ?1", track_id, path, size, mtime));
    return TRY(db_.execute("DELETE FROM scan_ignore WHERE path = ?1", key)) > 0;
  }));
  if (was_ignored) {
    store_message(
        fmt::format("store: {} was on the scan ignore list; a song was filed there, so it's seen again", path));
  }
  return {};
}

std::string Store::ignore_key(std::string_view path) { return base::to_lower_full(path); }

Result<std::size_t> Store::ignore_files(std::span<const std::string> paths) {
  return sql::immediate_transaction(db_, [&]() -> Result<std::size_t> {
    std::size_t written = 0;
    for (const auto& path : paths) {
      std::optional<FileStamp> stamp;
      if (auto meta = base::read_file_meta(path); meta && meta->is_regular) stamp = file_stamp(*meta);
      const auto size = stamp ? std::optional<std::int64_t>(static_cast<std::int64_t>(stamp->size)) : std::nullopt;
      const auto mtime = stamp ? std::optional<std::int64_t>(stamp->mtime_ms) : std::nullopt;
      const auto born = stamp ? stamp->born_ms : std::nullopt;
      // A local table: the newest stamp simply replaces the old one.
      TRY(db_.execute("INSERT OR REPLACE INTO scan_ignore (path, size, mtime_ms, born_ms) VALUES (?1, ?2, ?3, ?4)",
                      ignore_key(path), size, mtime, born));
      ++written;
    }
    return written;
  });
}

Result<std::unordered_map<std::string, std::optional<FileStamp>>> scan_ignore_rows(Store& store) {
  std::unordered_map<std::string, std::optional<FileStamp>> rows;
  auto st = TRY(store.db().prepare_cached("SELECT path, size, mtime_ms, born_ms FROM scan_ignore"));
  while (TRY(st->step())) {
    std::optional<FileStamp> stamp;
    if (!st->is_null(1) && !st->is_null(2)) {
      stamp = FileStamp{static_cast<std::uint64_t>(st->int64(1)), st->int64(2), st->opt_int64(3)};
    }
    rows.emplace(st->text(0), stamp);
  }
  return rows;
}

Result<std::unordered_set<std::string>> Store::ignored_paths() {
  std::unordered_set<std::string> keys;
  auto st = TRY(db_.prepare_cached("SELECT path FROM scan_ignore"));
  while (TRY(st->step())) keys.insert(st->text(0));
  return keys;
}

Result<std::vector<std::string>> Store::ignored_list() {
  std::vector<std::string> keys;
  auto st = TRY(db_.prepare_cached("SELECT path FROM scan_ignore ORDER BY path"));
  while (TRY(st->step())) keys.push_back(st->text(0));
  return keys;
}

Result<std::size_t> Store::unignore(std::optional<std::span<const std::string>> paths) {
  if (!paths) return static_cast<std::size_t>(TRY(db_.execute("DELETE FROM scan_ignore")));
  return sql::immediate_transaction(db_, [&]() -> Result<std::size_t> {
    std::size_t deleted = 0;
    for (const auto& path : *paths) {
      deleted += static_cast<std::size_t>(TRY(db_.execute("DELETE FROM scan_ignore WHERE path = ?1", ignore_key(path))));
    }
    return deleted;
  });
}

Result<std::size_t> Store::forget_track(std::span<const std::int64_t> track_ids) {
  return sql::immediate_transaction(db_, [&]() -> Result<std::size_t> {
    std::size_t deleted = 0;
    for (auto id : track_ids) {
      // A remote song lives on another device; forgetting it here would
      // remove it from all of them.
      deleted += static_cast<std::size_t>(
          TRY(db_.execute("DELETE FROM tracks WHERE id = ?1 AND status <> 'remote'", id)));
    }
    return deleted;
  });
}

}  // namespace tolvar::core::store
