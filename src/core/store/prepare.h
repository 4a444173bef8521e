#pragma once
// The full preparation of a library file on its first open in a process:
// backup before an upgrade, schema, added columns, merge tables, fix-ups and
// the version stamp. Only Store::open calls these, under its open lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/store/store.h"

namespace tolvar::core::store {

// Writes one "store: …" line straight to standard error.
void store_message(std::string_view message);

// The file's identity across opens: its canonical path, else the path given.
std::string file_identity_key(const std::filesystem::path& path);

Result<void> prepare_library(Store& store, const std::filesystem::path& path, const std::string& key,
                             std::int64_t version, bool has_tracks);

// Copies the database into the backups folder beside it and keeps the two
// newest backups; the new backup's path.
Result<std::filesystem::path> backup_before_upgrade(Store& store, const std::filesystem::path& db_path,
                                                    int target_version);

Result<void> add_columns(Store& store);
Result<void> open_fixups(Store& store, bool below_9);

namespace detail {
bool backup_failed_before(const std::string& key);
void remember_failed_backup(const std::string& key);
}  // namespace detail

}  // namespace tolvar::core::store
