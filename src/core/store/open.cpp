// Opening a connection, and the decision on each open whether the file must
// first be prepared or is known to be current.

#include <cstdio>
#include <mutex>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "core/store/merge_migration.h"
#include "core/store/prepare.h"
#include "core/store/schema.h"
#include "core/store/store.h"

namespace tolvar::core::store {

namespace {

using namespace std::chrono_literals;

// One open at a time in the process, so that two threads never back up,
// upgrade or migrate the same file at once.
std::mutex g_open_lock;

// Files an open in this process has fully prepared at the current version.
std::mutex g_prepared_lock;
std::unordered_set<std::string> g_prepared;

std::mutex g_failed_backup_lock;
std::unordered_set<std::string> g_failed_backup;

Result<sql::Connection> connect(const std::string& path, std::chrono::milliseconds busy) {
  auto c = TRY(sql::Connection::open(path));
  c.set_busy_timeout(busy);
  c.set_cache_capacity(sql::Connection::kDefaultCacheCapacity);
  return c;
}

bool is_prepared(const std::string& key) {
  std::lock_guard lock(g_prepared_lock);
  return g_prepared.contains(key);
}

void mark_prepared(const std::string& key) {
  std::lock_guard lock(g_prepared_lock);
  g_prepared.insert(key);
}

Result<bool> has_every_table(sql::Connection& db) {
  std::set<std::string, std::less<>> present;
  auto st = TRY(db.prepare_cached("SELECT name FROM sqlite_master WHERE type = 'table'"));
  while (TRY(st->step())) present.insert(st->text(0));
  for (const auto& t : expected_tables()) {
    if (!present.contains(t)) return false;
  }
  return true;
}

}  // namespace

std::string_view open_error_text(OpenError e) {
  switch (e) {
    case OpenError::NeedsNewerApp:
      return "This library needs a newer Tolvar.";
    case OpenError::NoBackup:
      return "Tolvar couldn't back your library up, so it hasn't finished updating. This is usually low disk "
             "space. Free some up and start Tolvar again.";
  }
  return {};
}

std::string_view open_error_name(OpenError e) {
  switch (e) {
    case OpenError::NeedsNewerApp:
      return "NeedsNewerApp";
    case OpenError::NoBackup:
      return "NoBackup";
  }
  return {};
}

Error open_error(OpenError e) { return Error(e, std::string(open_error_text(e))); }

void store_message(std::string_view message) {
  std::string line = fmt::format("{}\n", message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string file_identity_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return path.string();
  return canonical.string();
}

namespace detail {
bool backup_failed_before(const std::string& key) {
  std::lock_guard lock(g_failed_backup_lock);
  return g_failed_backup.contains(key);
}
void remember_failed_backup(const std::string& key) {
  std::lock_guard lock(g_failed_backup_lock);
  g_failed_backup.insert(key);
}
}  // namespace detail

Result<Store> Store::open(const std::filesystem::path& path) {
  std::lock_guard open_lock(g_open_lock);

  Store store(TRY(connect(path.string(), 30s)));
  auto& db = store.db_;

  const auto version = TRY(db.query_one<std::int64_t>("PRAGMA user_version"));
  if (version > kSchemaVersion) return std::unexpected(open_error(OpenError::NeedsNewerApp));

  const std::string key = file_identity_key(path);

  if (version == kSchemaVersion && is_prepared(key) && TRY(has_every_table(db))) {
    TRY(db.execute_batch("PRAGMA foreign_keys = ON;"));
    // Another device's sync may have emptied the marker since; a failing
    // query only means there is nothing to convert.
    if (auto marker = db.query_optional<std::int64_t>("SELECT 1 FROM album_merge_mig LIMIT 1"); marker && !*marker) {
      TRY(migrate_merges(store));
    }
    return store;
  }

  const bool has_tracks = TRY(table_exists(store, "tracks"));
  TRY(prepare_library(store, path, key, version, has_tracks));
  mark_prepared(key);
  return store;
}

Result<std::optional<Store>> Store::reopen() const {
  auto name = db_.filename();
  if (!name) return std::optional<Store>();
  auto db = TRY(connect(*name, 30s));
  TRY(db.execute_batch("PRAGMA foreign_keys = ON;"));
  return std::optional<Store>(Store(std::move(db)));
}

Result<Store> open_store_at(const std::filesystem::path& path) {
  auto store = TRY(Store::open(path));
  store.db().set_busy_timeout(20s);
  return store;
}

Result<Store> open_store_short(const std::filesystem::path& path) {
  auto store = TRY(Store::open(path));
  store.db().set_busy_timeout(10s);
  return store;
}

std::int64_t Store::total_changes() const { return db_.total_changes(); }

Result<std::vector<std::string>> Store::quick_check() {
  std::vector<std::string> problems;
  auto st = TRY(db_.prepare("PRAGMA quick_check"));
  while (TRY(st.step())) {
    auto line = st.text(0);
    if (line != "ok") problems.push_back(std::move(line));
  }
  return problems;
}

Result<bool> table_exists(Store& store, std::string_view name) {
  auto found = TRY(store.db().query_optional<std::int64_t>(
      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", name));
  return found.has_value();
}

}  // namespace tolvar::core::store
