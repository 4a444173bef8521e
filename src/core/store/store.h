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

  // Rows changed on this connection since it opened; a step compares two
  // readings to tell its own writes from everyone else's.
  std::int64_t total_changes() const;

  // ---- track rows and file registration (tracks.cpp)
  Result<Registration> register_file(std::string_view path, std::int64_t size, std::int64_t mtime);
  Result<std::unordered_map<std::string, FileIndexEntry>> file_index();
  Result<void> set_status(std::int64_t track_id, TrackStatus status);
  Result<std::vector<TrackFileRow>> tracks_with_status(TrackStatus status);
  Result<std::optional<std::string>> recording_at_path(std::string_view path);
  // The track whose stored path is exactly this text.
  Result<std::optional<std::int64_t>> track_id_by_path(std::string_view path);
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
  // The value the user sees: for the album and album artist a merge's value
  // stands in for the stored one, as Store::track shows it.
  Result<std::optional<std::string>> shown_field_value(std::int64_t track_id, std::string_view field);
  Result<std::int64_t> edit_fields(std::int64_t track_id, const FieldEdit& edit);
  // Gives one editable field back to the fetched value; whether the user had one.
  Result<bool> revert_field(std::int64_t track_id, std::string_view field);
  // Sets one editable field to the user's value, or with none gives it back to
  // the fetched value; whether anything changed.
  Result<bool> set_track_field(std::int64_t track_id, std::string_view field, const std::optional<std::string>& value);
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
  // The key the track's album's cover, rating and marks live under, merges
  // applied; none for a track in no album.
  Result<std::optional<std::string>> album_key(std::int64_t track_id);
  // The same with merges ignored.
  Result<std::optional<std::string>> plain_album_key(std::int64_t track_id);
  Result<std::unordered_set<std::string>> album_ok_keys();
  // Marking again refreshes the time of the mark.
  Result<void> mark_album_ok(std::string_view album_key);
  // Whether there was a mark to remove.
  Result<bool> unmark_album_ok(std::string_view album_key);
  // Chosen covers this device has not yet written into its files.
  Result<std::vector<ArtToApply>> art_to_apply();
  Result<void> set_art_applied(std::string_view album_key, std::string_view sha256);
  Result<std::optional<CoverSeen>> cover_seen(std::string_view dir);
  Result<void> set_cover_seen(std::string_view dir, std::int64_t size, std::int64_t mtime, std::string_view sha256);

  // ---- merge, unmerge and undo (merge_ops.cpp)
  // Merges the tracks' albums into one titled album (with one album, renames
  // it); the number of merge rows written or changed.
  Result<std::uint64_t> merge_albums(std::span<const std::int64_t> track_ids, std::string_view title,
                                     std::optional<std::string_view> album_artist,
                                     std::optional<std::string_view> art_key);
  // Takes the tracks' albums out of their merges; the number of rows deleted.
  Result<std::uint64_t> unmerge_albums(std::span<const std::int64_t> track_ids);
  // Removes the tracks' albums' merges and puts back the given earlier rows.
  Result<std::uint64_t> undo_merge(std::span<const std::int64_t> track_ids, std::span<const AlbumMerge> rows);
  // The album key of an album that is already the target, by lowest track id.
  Result<std::optional<std::string>> merge_art_key(std::string_view target_key,
                                                   std::span<const std::int64_t> track_ids);
  // Drops the track's override of `album` (and `album_artist`), noting each
  // revert in `edits`.
  Result<void> revert_album_overrides(std::int64_t track_id, bool with_album_artist, std::int64_t at);
  // Copies the album-keyed rows of each source to the target, keeping rows
  // the target already has.
  Result<void> copy_album_rows(std::span<const std::string> source_keys, std::string_view target_key);
  // A copy of the database beside it, named with the label and the time
  // (merge_migration.cpp); none for a database without a file.
  Result<std::optional<std::filesystem::path>> backup_copy(std::string_view label);

  // ---- plays, popularity and ratings (plays.cpp)
  Result<void> record_play(std::int64_t track_id, std::int64_t played_at, double seconds);
  // Plays long enough to count, per track; tracks with none are absent.
  Result<std::unordered_map<std::int64_t, std::uint32_t>> play_counts();
  // Listeners per track, as the online service reported them.
  Result<std::unordered_map<std::int64_t, std::int64_t>> popularity();
  // Half stars 1 to 10 (more is 10); 0 clears the rating.
  Result<void> set_track_rating(std::int64_t track_id, std::uint8_t half);
  Result<void> set_album_rating(std::string_view album_key, std::uint8_t half);
  Result<std::optional<std::uint8_t>> track_rating(std::int64_t track_id);
  Result<std::unordered_map<std::int64_t, std::uint8_t>> track_ratings();
  Result<AlbumRating> album_rating(std::string_view album_key);

  // ---- audio vectors and re-listening (vectors.cpp)
  // Stores the vector unless the track has one of the same model and
  // preprocessing that covers more of the song, takes the track off the
  // re-listen queue either way and marks it embedded; then its sound axes
  // are scored again.
  Result<void> put_embedding(std::int64_t track_id, std::string_view model_id, std::string_view preproc_version,
                             std::span<const float> vec, double coverage, std::string_view fingerprint,
                             double duration_s);
  // Marks the track embedded without a vector; listening comes later.
  Result<void> put_fingerprint(std::int64_t track_id, std::string_view fingerprint, double duration_s);
  // A vector heard from a file listed by tracks_to_listen: stored only while
  // the file is unchanged and listened to, under the coverage rule. Whether
  // it was stored.
  Result<bool> put_shared_audio_vec(const ListenTrack& track, std::string_view model_id,
                                    std::string_view preproc_version, std::span<const float> vec,
                                    std::string_view source, double coverage);
  Result<bool> put_local_audio_vec(const ListenTrack& track, std::string_view model_id,
                                   std::string_view preproc_version, std::span<const float> vec, double coverage);
  // Queues every song whose vector of the model covers less than the target
  // (a fraction), leaving out new, failed and duplicate songs and those in
  // the two further statuses; the number of songs newly queued.
  Result<std::uint64_t> queue_relisten_below(std::string_view model_id, std::string_view preproc_version,
                                             double target_coverage, std::string_view skip_status_a,
                                             std::string_view skip_status_b);
  Result<void> set_cache_status(std::int64_t track_id, std::string_view status);
  Result<void> set_track_error(std::int64_t track_id, std::string_view error);
  Result<std::optional<std::vector<float>>> audio_vec(std::int64_t track_id, std::string_view model_id,
                                                      std::string_view preproc_version);
  // A missing coverage counts as 0.
  Result<std::optional<double>> audio_coverage(std::int64_t track_id, std::string_view model_id,
                                               std::string_view preproc_version);
  Result<std::optional<std::string>> audio_vec_source(std::int64_t track_id);
  // The vectors of the model for the galaxy, by track id: remote, missing
  // and duplicate tracks left out.
  Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> audio_vectors(std::string_view model_id,
                                                                                 std::string_view preproc_version);
  // Fingerprinted songs without a vector of the model, or queued to be
  // listened to again; by path.
  Result<ListenLists> tracks_to_listen(std::string_view model_id, std::string_view preproc_version);
  // What the waiting songs are: no vector, another model's, or asked again.
  Result<ListenBacklog> listen_queue_counts(std::string_view model_id, std::string_view preproc_version);
  Result<std::int64_t> relisten_count();
  Result<std::vector<std::int64_t>> flagged_tracks();
  // Tracks whose recording id has the full 36 characters of a MusicBrainz id.
  Result<std::vector<std::int64_t>> identified_track_ids();

  // ---- analysis store (analysis_rows.cpp)
  // No measure stores the file as measured with nothing found.
  Result<void> put_loudness(std::int64_t track_id, std::int64_t size, std::int64_t mtime,
                            const std::optional<analysis::Loudness>& measure);
  // Current loudness rows only: of this version and of the file as it is now.
  Result<std::vector<LoudnessRow>> loudness_rows();
  Result<std::vector<TrackFileRow>> tracks_missing_loudness();
  Result<void> put_audio_features(std::int64_t track_id, const analysis::SoundFeatures& features);
  Result<std::unordered_map<std::int64_t, analysis::SoundFeatures>> audio_features();
  Result<std::vector<TrackFileRow>> tracks_missing_features();
  // Stores the measures and scores the track's axes again; the result is
  // that of the scoring.
  Result<void> put_measures(std::int64_t track_id, const AxisMeasureValues& measures);
  Result<std::optional<AxisMeasureValues>> stored_measures(std::int64_t track_id);
  Result<std::vector<TrackFileRow>> tracks_missing_measures();
  // Scores the track's axes from its stored measures and audio vector.
  Result<void> refresh_axes(std::int64_t track_id);
  // Scores every track whose scores are missing or stale; how many.
  Result<std::uint64_t> refresh_stale_axes();
  // The scores of the current axes model, by track id.
  Result<std::unordered_map<std::int64_t, StoredAxisScores>> track_axes();

  // ---- measuring a file (measure_file.cpp)
  // Stores the features and, when given, the measures; a failure of either is
  // printed on standard error and the other is still stored.
  void put_features(std::int64_t track_id, const analysis::SoundFeatures& features,
                    const std::optional<AxisMeasureValues>& measures);

  // ---- track text vector and text and tag vectors (text_vectors.cpp)
  // Writes the track's text vector and marks its text up to date.
  Result<void> put_text_vec(std::int64_t track_id, std::string_view textproc_version, std::span<const float> vec);
  // The track has no tag to make a vector from: no vector, text up to date.
  Result<void> clear_text_vec(std::int64_t track_id);
  Result<std::optional<std::vector<float>>> text_vec(std::int64_t track_id, std::string_view textproc_version);
  // The stored vector of one tag phrase, compared byte for byte.
  Result<std::optional<std::vector<float>>> tag_vec(std::string_view phrase, std::string_view textproc_version);

  // ---- bulk reads, source recount and the content hash (bulk.cpp)
  // Paths, identities, merged albums, overrides and, of unidentified
  // tracks, their own tags of the given keys (ASCII case ignored).
  Result<GalaxyRows> galaxy_rows(std::span<const std::string> tag_keys);
  // Each track's tag names that the user hasn't hidden.
  Result<std::unordered_map<std::int64_t, std::vector<std::string>>> visible_tag_names();
  // Each track's shown fields of the given names, the user's values laid over.
  Result<std::unordered_map<std::int64_t, std::vector<TrackField>>> shown_fields_all(
      std::span<const std::string> fields);

  // ---- clean slate (clean_slate.cpp)
  Result<bool> clean_slate_step_pending(std::string_view step);
  Result<void> clean_slate_step_done(std::string_view step);
  Result<void> record_clean_slate_move(std::int64_t track_id, std::string_view src, std::string_view dest);
  // Moves that can still go back, oldest first.
  Result<std::vector<CleanSlateMove>> clean_slate_moves();
  Result<void> clean_slate_move_put_back(std::int64_t track_id, std::string_view src);
  // The move can't go back any more.
  Result<void> clean_slate_move_final(std::int64_t track_id, std::string_view src);

  // ---- galaxy coordinates and chart stamps (coords.cpp)
  // Writes the positions in list order (a track listed twice keeps its
  // later one); other tracks' rows of the space stay.
  Result<void> put_coords(std::string_view space, std::span<const TrackCoords> coords);
  Result<std::vector<TrackCoords>> coords(std::string_view space);
  // Replaces the chart stamp; none only removes it.
  Result<void> stamp_chart(const std::optional<ChartStamp>& stamp);
  Result<std::optional<std::string>> chart_stamp();

  // ---- ignored To Do issues and portable scopes (ignored_issues.cpp)
  // Ignored issues by scope, then kind; scopes read back in portable form.
  Result<std::vector<IgnoredIssue>> ignored_issues();
  // Ignores or brings back the issue under the portable form of the scope;
  // whether a row changed.
  Result<bool> set_issue_ignore(std::string_view scope, std::string_view issue, bool ignored);
  // Rewrites ignored To Do issues kept under older, device-bound scopes.
  Result<void> upgrade_ignore_scopes();

  // ---- upload queue (uploads.cpp)
  // Queuing a track already queued keeps its first time.
  Result<void> queue_upload(std::int64_t track_id);
  // The oldest entries (a negative limit: all), left in the queue.
  Result<std::vector<std::int64_t>> upload_queue_head(std::int64_t limit);
  // The number of entries removed.
  Result<std::int64_t> unqueue_uploads(std::span<const std::int64_t> track_ids);
  // Removes and returns the oldest entries, all or nothing.
  Result<std::vector<std::int64_t>> take_uploads(std::int64_t limit);

  // ---- lyrics (lyrics.cpp)
  Result<std::optional<Lyrics>> lyrics(std::int64_t track_id);
  // The same text and flag again writes nothing.
  Result<void> set_lyrics(std::int64_t track_id, std::string_view text, bool synced);
  // Drops the lyrics and the lookup record: the track is looked up again.
  Result<void> clear_lyrics(std::int64_t track_id);
  // The text the track's .lrc file and its lyrics last agreed on.
  Result<std::optional<std::string>> lyrics_file(std::int64_t track_id);
  Result<void> set_lyrics_file(std::int64_t track_id, std::string_view text);
  // The latest lookup of the track, timed now.
  Result<void> put_lyrics_lookup(std::int64_t track_id, std::string_view source, std::string_view status);
  // Who found the track's lyrics online; none unless a lookup found them.
  Result<std::optional<std::string>> lyrics_found_source(std::int64_t track_id);
  // The track when it is eligible for a lookup, with the names to look up.
  Result<std::optional<LyricsCandidate>> lyrics_candidate(std::int64_t track_id);
  // Tracks without lyrics never looked up, or found with none before the
  // cut-off (unix seconds).
  Result<std::vector<LyricsCandidate>> lyrics_to_fetch(std::int64_t cutoff, std::int64_t limit);
  // Tracks whose lyrics the source found, for a re-check.
  Result<std::vector<LyricsCandidate>> lyrics_found_by(std::string_view source, std::int64_t limit);

  // ---- album visuals (visuals.cpp)
  // Refuses a look too long or not shaped as one; replaces an earlier look.
  Result<void> set_album_look(std::string_view album_key, std::string_view look, bool share);
  Result<AlbumVisual> album_visual(std::string_view album_key);
  // Refuses an unknown slot name; the slot's time is now, not the record's.
  Result<void> set_visual_slot(std::string_view album_key, const VisualSlot& slot);
  Result<void> clear_visual_slot(std::string_view album_key, std::string_view slot);

  // ---- few-sources picks (few_picks.cpp)
  // Keeps the pick for the track's current recording, then applies it.
  Result<void> put_few_pick(std::int64_t track_id, std::span<const PickTag> tags, std::span<const PickField> fields);
  // Adds the pick to the fetched tags and fields in one transaction.
  Result<void> apply_few_pick(std::int64_t track_id, std::span<const PickTag> tags,
                              std::span<const PickField> fields);
  // After a re-tag: drops picks made for another recording and puts the
  // rest back; the number of rows put back.
  Result<std::int64_t> few_pick(std::int64_t track_id);
  // The fetched sources of the tracks' tags, each once, in byte order.
  Result<std::vector<std::string>> fetched_tag_sources(std::span<const std::int64_t> track_ids);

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
