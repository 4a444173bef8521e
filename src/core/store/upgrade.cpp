// The full preparation of a library file: backup before an upgrade, schema,
// added columns, merge tables, fix-ups and the version stamp. Every step can
// be repeated safely, and the stamp is written last, so an interrupted
// upgrade is simply done again by the next open.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/text.h"
#include "core/store/clean_slate.h"
#include "core/store/merge_migration.h"
#include "core/store/prepare.h"
#include "core/store/schema.h"

namespace tolvar::core::store {

namespace fs = std::filesystem;

namespace {

Result<std::vector<std::string>> column_names(sql::Connection& db, std::string_view table) {
  std::vector<std::string> names;
  // PRAGMA arguments can't be bound; the table names come from our own list.
  auto st = TRY(db.prepare_cached(fmt::format("PRAGMA table_info({})", table)));
  while (TRY(st->step())) names.push_back(st->text(1));
  return names;
}

}  // namespace

Result<void> prepare_library(Store& store, const fs::path& path, const std::string& key, std::int64_t version,
                             bool has_tracks) {
  auto& db = store.db();
  const bool upgrading = version != kSchemaVersion;
  const bool below_9 = version < 9;

  if (upgrading && has_tracks) {
    if (detail::backup_failed_before(key)) return std::unexpected(open_error(OpenError::NoBackup));
    auto backup = backup_before_upgrade(store, path, kSchemaVersion);
    if (!backup) {
      store_message(fmt::format("store: library backup before upgrading failed: {}; not updating",
                                backup.error().chain()));
      detail::remember_failed_backup(key);
      return std::unexpected(open_error(OpenError::NoBackup));
    }
    store_message(fmt::format("store: library backed up before upgrading (v{} -> v{}): {}", version,
                              kSchemaVersion, backup->string()));
  }

  TRY(db.execute_batch(kMainSchema));
  TRY(add_columns(store));

  if (below_9) {
    if (auto counts = TRY(run_clean_slate(store))) {
      store_message(fmt::format("store: Tags v2 clean slate: removed {}", debug_text(*counts)));
    }
  }

  TRY(open_fixups(store, below_9));

  if (upgrading) {
    TRY(store.upgrade_ignore_scopes());
    TRY(db.execute_batch(fmt::format("PRAGMA user_version = {};", kSchemaVersion)));
  }
  return {};
}

Result<void> add_columns(Store& store) {
  auto& db = store.db();
  bool added_coverage = false;
  bool added_source_count = false;

  for (const auto& col : added_columns()) {
    auto names = TRY(column_names(db, col.table));
    if (std::ranges::find(names, col.column) != names.end()) continue;
    auto altered = db.execute_batch(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", col.table, col.column,
                                                col.declared_type));
    if (!altered) {
      // Another connection added it meanwhile.
      if (altered.error().text().find("duplicate column name") != std::string::npos) continue;
      return std::unexpected(altered.error());
    }
    if (col.column == "coverage") added_coverage = true;
    if (col.column == "source_count") added_source_count = true;
  }

  if (added_coverage) {
    // The share of the song that a 50-second listen covered.
    TRY(db.execute_batch(
        "UPDATE audio_vec SET coverage = COALESCE((SELECT CASE"
        " WHEN t.duration_s > 50 THEN 50.0 / t.duration_s"
        " WHEN t.duration_s > 0 THEN 1.0 ELSE 0.0 END"
        " FROM tracks t WHERE t.id = audio_vec.track_id), 0.0)"
        " WHERE coverage IS NULL"));
  }
  if (added_source_count) TRY(store.recount_sources());

  TRY(db.execute_batch(kAlbumMergeSchema));
  TRY(migrate_merges(store));
  return {};
}

Result<void> open_fixups(Store& store, bool below_9) {
  auto& db = store.db();
  if (TRY(db.query_optional<std::int64_t>("SELECT 1 FROM tag_proposal LIMIT 1"))) {
    TRY(db.execute("DELETE FROM tag_proposal"));
  }
  if (below_9 && TRY(table_exists(store, "lookup_retry"))) {
    TRY(db.execute("DELETE FROM lookup_retry WHERE what = 'tags'"));
  }
  return {};
}

namespace {

base::Error os_error(int err, std::string_view what) {
  return base::from_error_code(std::error_code(err, std::generic_category()), what);
}

Result<void> flush_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno, fmt::format("opening {}", file.string())));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(os_error(err, fmt::format("flushing {}", file.string())));
  return {};
}

void flush_folder(const fs::path& folder) {
  if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// `from` renamed to "{stem}.db" in the folder, or "{stem}-{n}.db" when a
// backup of that name is there already: an earlier backup is never replaced.
Result<fs::path> name_without_replacing(const fs::path& from, const fs::path& folder, const std::string& stem) {
  for (int n = 0; n < 100; ++n) {
    const fs::path to = folder / (n == 0 ? stem + ".db" : fmt::format("{}-{}.db", stem, n));
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno != EEXIST) return std::unexpected(os_error(errno, fmt::format("naming {}", to.string())));
  }
  return base::fail(fmt::format("no free backup name for {} in {}", stem, folder.string()));
}

}  // namespace

Result<fs::path> backup_before_upgrade(Store& store, const fs::path& db_path, int target_version) {
  const fs::path parent = db_path.parent_path();
  const fs::path folder = parent.empty() ? fs::path("backups") : parent / "backups";

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(base::from_error_code(ec, fmt::format("creating {}", folder.string())));

  const std::string stem = fmt::format("library-pre-v{}-{}", target_version, base::clock().unix_millis());
  // Written under a name pruning never takes for a backup, and given its own
  // name only once complete and on the disk: a copy cut short never counts.
  // A failure removes only what this attempt wrote.
  static std::atomic<std::uint64_t> attempt{0};
  const fs::path partial = folder / fmt::format("{}.db.{}-{}.part", stem, ::getpid(), attempt.fetch_add(1));
  const auto remove_partial = [&] {
    std::error_code gone;
    fs::remove(partial, gone);
    fs::remove(fs::path(partial.native() + "-journal"), gone);
  };
  if (auto copied = store.db().execute("VACUUM INTO ?1", partial.string()); !copied) {
    remove_partial();
    return std::unexpected(copied.error());
  }
  if (auto flushed = flush_file(partial); !flushed) {
    remove_partial();
    return std::unexpected(flushed.error());
  }
  auto named = name_without_replacing(partial, folder, stem);
  if (!named) {
    remove_partial();
    return std::unexpected(named.error());
  }
  const fs::path backup = *named;
  flush_folder(folder);

  struct Entry {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Entry> backups;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(base::from_error_code(ec, fmt::format("listing {}", folder.string())));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(base::from_error_code(ec, fmt::format("listing {}", folder.string())));
    const std::string name = it->path().filename().string();
    if (!base::is_valid_utf8(name) || name.size() < 13 || !name.starts_with("library-pre-v") || !name.ends_with(".db")) {
      continue;
    }
    std::error_code mec;
    auto mtime = fs::last_write_time(it->path(), mec);
    if (mec) continue;
    backups.push_back({it->path(), mtime});
  }
  // Newest first; the copy just made counts as the newest whatever the file
  // system's time resolution says, so pruning can never remove it.
  std::ranges::sort(backups, [&](const Entry& a, const Entry& b) {
    const bool a_new = a.path == backup, b_new = b.path == backup;
    if (a_new != b_new) return a_new;
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return a.path.filename().string() > b.path.filename().string();
  });
  for (std::size_t i = 2; i < backups.size(); ++i) fs::remove(backups[i].path, ec);
  return backup;
}

}  // namespace tolvar::core::store
