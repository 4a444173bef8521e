#pragma once
// `Store`: one connection to the library database. Every thread, job and
// command opens its own; it is never shared between threads.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/store/sqlite.h"

namespace tolvar::core::store {

using base::Error;
using base::Result;

// Why an open was refused. Travels inside the store's ordinary Error as its
// kind, so callers can tell it apart and show its text.
enum class OpenError {
  NeedsNewerApp,
  NoBackup,
};
// The refusal's text for the user.
std::string_view open_error_text(OpenError e);
// The refusal's name, as in "NeedsNewerApp".
std::string_view open_error_name(OpenError e);
Error open_error(OpenError e);

class Store {
 public:
  // Opens (creating when absent) the library database at `path`, preparing
  // the file on its first open in this process. Waits up to 30 s when busy.
  static Result<Store> open(const std::filesystem::path& path);

  // A second connection to the same file for a worker thread; none for a
  // database with no file name (in memory).
  Result<std::optional<Store>> reopen() const;

  // PRAGMA quick_check's findings; empty when the file passed.
  Result<std::vector<std::string>> quick_check();

  // Recomputes `source_count` of every track.
  Result<void> recount_sources();

  // Rewrites ignored To Do issues kept under older, device-bound scopes.
  Result<void> upgrade_ignore_scopes();

  sql::Connection& db() { return db_; }
  const sql::Connection& db() const { return db_; }

 private:
  explicit Store(sql::Connection db) : db_(std::move(db)) {}

  sql::Connection db_;
};

// Store::open, then a 20 s busy timeout: the screens' commands.
Result<Store> open_store_at(const std::filesystem::path& path);
// Store::open, then a 10 s busy timeout: a few short requests.
Result<Store> open_store_short(const std::filesystem::path& path);

// Whether the database has a table of that name.
Result<bool> table_exists(Store& store, std::string_view name);

}  // namespace tolvar::core::store
