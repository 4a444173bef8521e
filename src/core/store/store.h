#pragma once
// `Store`: one connection to the library database. Every thread, job and
// command opens its own; it is never shared between threads.

#include <filesystem>
#include <optional>
#include <span>
#include <tuple>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "core/store/merge.h"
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

  // ---- a file's own tags, verdicts, suggestions and release tracklists (file_tags.cpp)
  // A file's own tags: (key, value) of the present ones; (key, value, at)
  // with the deleted ones (empty value) too. Both ascending by key.
  Result<std::vector<std::pair<std::string, std::string>>> mutant_tags(std::int64_t track_id);
  Result<std::vector<std::tuple<std::string, std::string, std::int64_t>>> mutant_tags_at(std::int64_t track_id);
  // True when a row changed; an equal value changes nothing, not even `at`.
  Result<bool> put_mutant_tag(std::int64_t track_id, std::string_view key, std::string_view value);
  // Leaves the row as a deleted tag; never creates one.
  Result<bool> clear_mutant_tag(std::int64_t track_id, std::string_view key);
  // All pairs in list order under one time; the number of rows changed.
  Result<std::int64_t> put_mutant_tags(std::int64_t track_id,
                                       std::span<const std::pair<std::string, std::string>> tags);
  // Stores the sign of `verdict`; 0 clears it (the row stays).
  Result<bool> put_tag_verdict(std::int64_t track_id, std::string_view source, std::string_view kind,
                               std::string_view name, std::int8_t verdict);
  // The track's verdicts other than cleared ones.
  Result<std::vector<TagVerdict>> track_tag_verdicts(std::int64_t track_id);
  // Replaces any earlier suggestion for the same track and field.
  Result<void> put_tag_suggestion(std::int64_t track_id, std::string_view field, std::string_view value,
                                  std::string_view source);
  // Of one track, or of every track when none is given.
  Result<std::vector<TagSuggestion>> tag_suggestions(std::optional<std::int64_t> track_id);
  // Removes and returns the track's suggestion for the field.
  Result<std::optional<TagSuggestion>> take_tag_suggestions(std::int64_t track_id, std::string_view field);
  Result<std::vector<ReleaseTrack>> release_tracks(std::string_view release_id);
  // Replaces the release's cached tracklist as a whole.
  Result<void> put_release_tracks(std::string_view release_id, std::span<const ReleaseTrack> tracks);

  // ---- manual edits and field overrides (edits.cpp)
  // Lays the user's values beside the fetched ones; the number of changes made.
  Result<std::int64_t> edit_fields(std::int64_t track_id, const FieldEdit& edit);
  // Gives one editable field back to the fetched value; whether the user had one.
  Result<bool> revert_field(std::int64_t track_id, std::string_view field);
  // The value shown for an editable field: the user's, else the fetched one.
  Result<std::optional<std::string>> current_field_value(std::int64_t track_id, std::string_view field);
  // Every field_override row of the track, by field.
  Result<std::vector<FieldValue>> field_overrides(std::int64_t track_id);
  Result<std::vector<std::int64_t>> text_dirty_tracks();

  // ---- stored fields, pinned recording and the shown field list (stored_fields.cpp)
  // A field of the user's own naming; values separated by ";", none clears
  // it. Whether anything changed.
  Result<bool> set_stored_field(std::int64_t track_id, std::string_view name, std::optional<std::string_view> value);
  // The track's stored fields by name, values joined by NUL characters.
  Result<std::vector<StoredField>> stored_fields(std::int64_t track_id);
  Result<void> pin_recording(std::int64_t track_id, std::string_view recording_id);
  Result<std::optional<std::string>> field_pin_recording(std::int64_t track_id);
  // The fetched fields with the user's year and stored fields laid over them.
  Result<std::vector<TrackField>> shown_track_fields(std::int64_t track_id);

  // ---- album merges (merge.cpp)
  Result<std::optional<std::string>> album_text_key(std::int64_t track_id);
  Result<MergeMap> load_merge_map();
  Result<std::optional<FlatMerge>> album_merge_of(std::int64_t track_id);
  // Track id to the merged (title, album artist) of every merged track.
  Result<std::unordered_map<std::int64_t, std::pair<std::string, std::optional<std::string>>>> merged_titles();
  // Every merge row that starts or ends at the album of one of the tracks.
  Result<std::vector<AlbumMerge>> merges_touching(std::span<const std::int64_t> track_ids);
  Result<std::unordered_map<std::int64_t, std::string>> original_titles();

  // ---- track identity and the track record (identity.cpp)
  // The stored identity columns; none without a row or an identity.
  Result<std::optional<TrackIdentity>> track_identity(std::int64_t track_id);
  // The identity as shown: album merge and the user's overrides laid over it.
  Result<std::optional<TrackIdentity>> track(std::int64_t track_id);
  Result<void> set_identity(std::int64_t track_id, const TrackIdentity& identity);
  Result<void> set_track_names(std::int64_t track_id, const TrackIdentity& identity);
  Result<void> set_release(std::int64_t track_id, std::string_view release_id,
                           const std::optional<std::string>& release_group_id);
  Result<void> set_needs_review(std::int64_t track_id, const std::optional<std::string>& reason);
  // Puts tracks back into the processing queue.
  Result<ResetCounts> reset_track(std::span<const std::int64_t> track_ids, std::string_view model_id,
                                  std::string_view preproc_version);
  Result<std::vector<ToIdentify>> to_identify();
  Result<std::vector<std::pair<std::int64_t, TrackIdentity>>> identified_under(std::string_view folder,
                                                                                std::int64_t leave_out);
  Result<std::vector<std::pair<std::int64_t, std::string>>> same_recording_under(std::string_view recording_id,
                                                                                  std::int64_t leave_out,
                                                                                  std::string_view folder);
  Result<std::vector<AlbumRow>> album_rows();

  // ---- album keys, album marks and cover bookkeeping (albums.cpp)

  // ---- merge, unmerge and undo (merge_ops.cpp)

  // ---- plays, popularity and ratings (plays.cpp)

  // ---- audio vectors and re-listening (vectors.cpp)

  // ---- analysis store (analysis_rows.cpp)

  // ---- track text vector and text and tag vectors (text_vectors.cpp)

  // ---- bulk reads, source recount and the content hash (bulk.cpp)

  // ---- clean slate (clean_slate.cpp)

  // ---- galaxy coordinates and chart stamps (coords.cpp)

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
