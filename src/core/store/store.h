#pragma once
// `Store`: one connection to the library database. Every thread, job and
// command opens its own; it is never shared between threads.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "core/store/records.h"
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

  // ---- track rows and file registration (tracks.cpp)
  Result<Registration> register_file(std::string_view path, std::int64_t size, std::int64_t mtime);
  Result<std::unordered_map<std::string, FileIndexEntry>> file_index();
  Result<void> set_status(std::int64_t track_id, TrackStatus status);
  Result<std::vector<TrackFileRow>> tracks_with_status(TrackStatus status);
  Result<std::optional<std::string>> recording_at_path(std::string_view path);
  Result<std::string> track_path(std::int64_t track_id);
  Result<std::string> new_file_ver(std::int64_t track_id);

  // ---- file moves in flight and the scan ignore list (file_ops.cpp)
  Result<std::int64_t> begin_file_op(std::int64_t track_id, std::string_view src, std::string_view dest);
  Result<std::vector<FileOp>> file_ops();
  Result<void> end_file_op(std::int64_t id);
  Result<void> set_path(std::int64_t track_id, std::string_view path, std::int64_t size, std::int64_t mtime);
  // The key of a path in the ignore list: the whole path lower-cased.
  static std::string ignore_key(std::string_view path);
  Result<std::size_t> ignore_files(std::span<const std::string> paths);
  Result<std::unordered_set<std::string>> ignored_paths();
  Result<std::vector<std::string>> ignored_list();
  // Without a list, empties the ignore list.
  Result<std::size_t> unignore(std::optional<std::span<const std::string>> paths);
  Result<std::size_t> forget_track(std::span<const std::int64_t> track_ids);

  // ---- folders and stored paths (paths.cpp)
  // Ids of the tracks inside the folder (never remote ones), ascending.
  Result<std::vector<std::int64_t>> tracks_under(std::string_view folder);
  // The folder holding everything moved: rewrites the path prefix of tracks
  // and of the ignore list; the number of tracks rewritten.
  Result<std::int64_t> move_prefix(std::string_view old_prefix, std::string_view new_prefix);
  // The music folder moved: carries the local path tables over to the new
  // root; the number of rows rewritten.
  Result<std::int64_t> reroot(std::string_view old_root, std::string_view new_root);

  // ---- missing tracks, duplicates, moving user data (missing.cpp)
  Result<std::int64_t> prune_missing_under(std::span<const std::string> roots,
                                           const std::unordered_set<std::string>& seen);
  Result<DuplicateCounts> link_duplicates();
  Result<void> move_track_data(std::int64_t from, std::int64_t to);

  // ---- the scan walk (scan.cpp)
  // A new file taken as a missing track that moved: that track's id.
  Result<std::optional<std::int64_t>> match_moved_file(std::string_view path, std::int64_t size, std::int64_t mtime);

  // ---- fetched tags and structured fields (fetched_tags.cpp)
  Result<std::vector<std::int64_t>> tracks_with_text_tags();
  Result<std::vector<TagTriple>> distinct_text_tags();
  Result<std::vector<TextTag>> visible_text_tags(std::int64_t track_id);
  Result<std::vector<TrackField>> track_fields(std::int64_t track_id);
  Result<void> replace_text_tags(std::int64_t track_id, const ReplaceScope& scope, std::span<const TextTag> tags);
  Result<void> replace_track_fields(std::int64_t track_id, const ReplaceScope& scope,
                                    std::span<const TrackField> fields);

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

// Every row of the ignore list, by key; the stamp is none where the row has
// no size or modification time.
Result<std::unordered_map<std::string, std::optional<FileStamp>>> scan_ignore_rows(Store& store);

}  // namespace tolvar::core::store
