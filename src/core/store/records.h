#pragma once
// The records that store operations take and give.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <array>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/analysis/features.h"
#include "core/analysis/loudness.h"

namespace tolvar::base {
struct FileMeta;
}

namespace tolvar::core::store {

// The `status` column of `tracks`: the pipeline's work queue.
enum class TrackStatus {
  New,
  Embedded,
  Identified,
  Unidentified,
  Tagged,
  Error,
  Remote,
  Missing,
};
// "new", "embedded" … as stored.
std::string_view status_text(TrackStatus s);
std::optional<TrackStatus> parse_status(std::string_view text);

// The placeholder path of a song that lives on another device begins so.
inline constexpr std::string_view kRemotePathPrefix = "tolvar-remote:";

struct Registration {
  std::int64_t track_id = 0;
  // The file is new or its content may differ: read its tags and analyse it again.
  bool changed = false;
};

struct TrackFileRow {
  std::int64_t id = 0;
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::string status;
  friend bool operator==(const TrackFileRow&, const TrackFileRow&) = default;
};

struct FileIndexEntry {
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  bool missing = false;
  friend bool operator==(const FileIndexEntry&, const FileIndexEntry&) = default;
};

// One move of a file in flight.
struct FileOp {
  std::int64_t id = 0;
  std::int64_t track_id = 0;
  std::string src;
  std::string dest;
  friend bool operator==(const FileOp&, const FileOp&) = default;
};

// What the ignore list keeps of a file to tell whether it is still the one
// the user removed.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::optional<std::int64_t> born_ms;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
FileStamp file_stamp(const base::FileMeta& meta);

// One fetched tag of a track.
struct TextTag {
  std::string source;
  std::string kind;
  std::string level;
  std::string name;
  float weight = 0;
  friend bool operator==(const TextTag&, const TextTag&) = default;
};

// One structured field of a track (date, label, ISRC …).
struct TrackField {
  std::string source;
  std::string level;
  std::string field;
  std::string value;
  friend bool operator==(const TrackField&, const TrackField&) = default;
};

struct TagTriple {
  std::string source;
  std::string kind;
  std::string name;
  friend bool operator==(const TagTriple&, const TagTriple&) = default;
};

// Which of a track's fetched rows a replace may remove: every one when
// absent; else those of the listed (source, level) pairs, "*" standing for
// every level of its source.
struct ScopePair {
  std::string source;
  std::string level;
};
using ReplaceScope = std::optional<std::vector<ScopePair>>;
inline constexpr std::string_view kAnyLevel = "*";

// ---- records of a file's own tags, verdicts, suggestions (file_tags.cpp)

// The user's accept (1) or reject (-1) of a fetched tag or field.
struct TagVerdict {
  std::int64_t track_id = 0;
  std::string source;
  std::string kind;
  std::string name;
  std::int64_t verdict = 0;
  std::int64_t at = 0;
  friend bool operator==(const TagVerdict&, const TagVerdict&) = default;
};

// A value waiting for one click in the tag editor.
struct TagSuggestion {
  std::int64_t track_id = 0;
  std::string field;
  std::string value;
  std::string source;
  std::int64_t at = 0;
  friend bool operator==(const TagSuggestion&, const TagSuggestion&) = default;
};

// One track of a cached MusicBrainz release tracklist.
struct ReleaseTrack {
  std::int64_t disc = 0;
  std::int64_t pos = 0;
  std::string recording_id;
  std::string title;
  std::optional<std::int64_t> length_ms;
  friend bool operator==(const ReleaseTrack&, const ReleaseTrack&) = default;
};

// ---- records of manual edits and field overrides (edits.cpp)

// A user tag to add at level 'recording': (kind, name).
struct UserTag {
  std::string kind;
  std::string name;
  friend bool operator==(const UserTag&, const UserTag&) = default;
};

// A user tag at a given level.
struct LevelTag {
  std::string kind;
  std::string level;
  std::string name;
  friend bool operator==(const LevelTag&, const LevelTag&) = default;
};

// What one edit of a track changes; absent values and empty lists leave
// that part alone.
struct FieldEdit {
  std::optional<std::int64_t> track_no;
  std::vector<UserTag> add;
  // (source, kind, name): the user's own ("You") or fetched tags.
  std::vector<TagTriple> remove;
  std::vector<LevelTag> add_at;
  // The user's own tags only.
  std::vector<LevelTag> remove_at;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::string> title_original;
  std::optional<std::string> year;
};

// One row of field_override.
struct FieldValue {
  std::string field;
  std::string value;
  friend bool operator==(const FieldValue&, const FieldValue&) = default;
};

// ---- records of stored fields and the shown field list (stored_fields.cpp)

// A user's own field of free name; its values joined by NUL characters.
struct StoredField {
  std::string name;
  std::string value;
  friend bool operator==(const StoredField&, const StoredField&) = default;
};

// ---- records of track identity (identity.cpp)

// What the library knows about the recording behind a track, in the order of
// the identity columns of `tracks`.
struct TrackIdentity {
  std::string mb_recording_id;
  std::string title;
  std::string artist;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::int64_t> track_no;
  std::optional<std::string> title_original;
  std::optional<std::string> album_original;
  std::optional<std::string> title_source;
  std::optional<std::string> album_source;
  std::optional<std::string> mb_release_id;
  std::optional<std::string> mb_release_group_id;
  std::optional<std::string> artist_original;
  std::optional<std::string> album_artist_original;
  std::optional<std::string> artist_source;
  std::optional<std::string> mb_artist_id;
  friend bool operator==(const TrackIdentity&, const TrackIdentity&) = default;
};

struct ResetCounts {
  std::uint64_t put_back = 0;
  std::uint64_t skipped = 0;
  friend bool operator==(const ResetCounts&, const ResetCounts&) = default;
};

struct ToIdentify {
  std::int64_t track_id = 0;
  std::string path;
  std::string fingerprint;
  double duration_s = 0;
};

struct AlbumRow {
  std::int64_t track_id = 0;
  std::optional<std::string> release_group_id;
  std::optional<std::string> album_artist;
  std::optional<std::string> album;
};

// ---- records of album keys, album marks and cover bookkeeping (albums.cpp)

// An album folder's cover file as this device last saw it; one that differs
// now was replaced outside the program.
struct CoverSeen {
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::string sha256;
  friend bool operator==(const CoverSeen&, const CoverSeen&) = default;
};

// A chosen cover not yet written into this device's files.
struct ArtToApply {
  std::string album_key;
  std::string url;
  std::string sha256;
  // This device's tracks of the album, (id, path) by path; may be empty.
  std::vector<std::pair<std::int64_t, std::string>> tracks;
  friend bool operator==(const ArtToApply&, const ArtToApply&) = default;
};

// ---- records of merge, unmerge and undo (merge_ops.cpp)

// ---- records of plays, popularity and ratings (plays.cpp)

// An album's rating: its own when the user gave one, else its rated
// tracks' mean (half stars, 1 to 10).
struct AlbumRating {
  std::optional<float> mean;
  std::int64_t rated = 0;
  std::int64_t tracks = 0;
  std::optional<std::uint8_t> own;
  friend bool operator==(const AlbumRating&, const AlbumRating&) = default;
};

// ---- records of audio vectors and re-listening (vectors.cpp)

// One track to listen to. Its size and modification time, handed back with
// the vector, tell whether the file is still the one that was listened to.
using ListenTrack = TrackFileRow;

// The listening work list: tracks in the managed folders, then the others.
struct ListenLists {
  std::vector<ListenTrack> managed;
  std::vector<ListenTrack> others;
};

// What the listening work list is made of.
struct ListenBacklog {
  std::uint64_t never_listened = 0;
  std::uint64_t other_model = 0;
  std::uint64_t queued = 0;
  friend bool operator==(const ListenBacklog&, const ListenBacklog&) = default;
};

// ---- records of analysis store (analysis_rows.cpp)

// A current loudness row with its track's path.
struct LoudnessRow {
  std::int64_t track_id = 0;
  std::string path;
  std::optional<float> lufs;
  std::optional<float> peak;
  float secs = 0;
  friend bool operator==(const LoudnessRow&, const LoudnessRow&) = default;
};

// The fourteen axis measures in the order of analysis::AXIS_MEASURES.
using AxisMeasureValues = std::array<double, 14>;

// The five scores of the global axes, as computed.
struct AxisScores {
  std::optional<double> noisy_clean;
  std::optional<double> heavy_light;
  std::optional<double> tonal_dynamic;
  std::optional<double> dark_bright;
  std::optional<double> restless_steady;
  friend bool operator==(const AxisScores&, const AxisScores&) = default;
};

// The five scores as stored and read back.
struct StoredAxisScores {
  std::optional<float> noisy_clean;
  std::optional<float> heavy_light;
  std::optional<float> tonal_dynamic;
  std::optional<float> dark_bright;
  std::optional<float> restless_steady;
  friend bool operator==(const StoredAxisScores&, const StoredAxisScores&) = default;
};

// ---- records of track text vector and text and tag vectors (text_vectors.cpp)

// ---- records of bulk reads, source recount and the content hash (bulk.cpp)

// What the galaxy reads of the whole library at once, by track id.
struct GalaxyRows {
  // Every track.
  std::unordered_map<std::int64_t, std::string> paths;
  // Identified tracks: the stored identity, no overrides or merges applied.
  std::unordered_map<std::int64_t, TrackIdentity> identities;
  // Tracks whose album is merged or renamed: (album title, album artist).
  std::unordered_map<std::int64_t, std::pair<std::string, std::optional<std::string>>> merged;
  // Every field_override row, by field.
  std::unordered_map<std::int64_t, std::vector<FieldValue>> overrides;
  // Unidentified tracks: their own tags of the asked keys as (key, value,
  // at), by key, deleted ones (empty value) included.
  std::unordered_map<std::int64_t, std::vector<std::tuple<std::string, std::string, std::int64_t>>> file_tags;
};

// ---- records of clean slate (clean_slate.cpp)

// A file the clean slate moved back to the Inbox, which can still go back.
struct CleanSlateMove {
  std::int64_t track_id = 0;
  std::string src;
  std::string dest;
  friend bool operator==(const CleanSlateMove&, const CleanSlateMove&) = default;
};

// ---- records of galaxy coordinates and chart stamps (coords.cpp)

// A star's position in one space of the galaxy.
struct TrackCoords {
  std::int64_t track_id = 0;
  float x = 0;
  float y = 0;
  float z = 0;
  friend bool operator==(const TrackCoords&, const TrackCoords&) = default;
};

// The saved chart's identifier and the track whose row carries it.
struct ChartStamp {
  std::string id;
  std::int64_t track_id = 0;
};

// ---- records of ignored To Do issues and portable scopes (ignored_issues.cpp)

// An ignored To Do issue: its scope key (portable form) and its kind's name.
struct IgnoredIssue {
  std::string scope;
  std::string issue;
  friend bool operator==(const IgnoredIssue&, const IgnoredIssue&) = default;
};

// ---- records of upload queue (uploads.cpp)

// ---- records of lyrics (lyrics.cpp)

// A track's lyrics; `synced` when the text is time-stamped LRC.
struct Lyrics {
  std::string text;
  bool synced = false;
  friend bool operator==(const Lyrics&, const Lyrics&) = default;
};

// A track to look lyrics up for, under the names the user sees.
struct LyricsCandidate {
  std::int64_t id = 0;
  std::optional<std::string> artist;
  std::optional<std::string> title;
  std::optional<std::string> album;
  double duration_s = 0;
  std::optional<std::string> title_original;
  std::optional<std::string> artist_original;
  friend bool operator==(const LyricsCandidate&, const LyricsCandidate&) = default;
};

// ---- records of album visuals (visuals.cpp)

// One picture of an album's package.
struct VisualSlot {
  std::string slot;
  std::string source;
  // The local copy in the data folder, once fetched.
  std::optional<std::string> path;
  // Absent for an embedded picture or the user's own file.
  std::optional<std::string> url;
  // Pixels; 0 when unknown.
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  // x, y, w, h as fractions of the picture; absent: the whole picture.
  std::optional<std::array<float, 4>> crop;
  std::int64_t at = 0;
  friend bool operator==(const VisualSlot&, const VisualSlot&) = default;
};

// An album's record look (JSON) and its pictures in package order.
struct AlbumVisual {
  std::vector<VisualSlot> slots;
  std::optional<std::string> look;
  bool share = false;
  friend bool operator==(const AlbumVisual&, const AlbumVisual&) = default;
};

// ---- records of few-sources picks (few_picks.cpp)

// A tag of a "Use this" pick: a text_tag row to be.
struct PickTag {
  std::string source;
  std::string kind;
  std::string level;
  std::string name;
  double weight = 0;
  friend bool operator==(const PickTag&, const PickTag&) = default;
};

// A field value of a pick: a track_field row to be.
struct PickField {
  std::string source;
  std::string level;
  std::string field;
  std::string value;
  friend bool operator==(const PickField&, const PickField&) = default;
};

// An album that at most one outside source has tagged.
struct FewSourcesAlbum {
  std::string album;
  // The album artist, else the artist, else empty.
  std::string artist;
  std::int64_t sources = 0;
  std::vector<std::int64_t> track_ids;
  friend bool operator==(const FewSourcesAlbum&, const FewSourcesAlbum&) = default;
};

// What linking duplicates found: groups of two or more, and the tracks
// pointed at their group's keeper.
struct DuplicateCounts {
  std::uint64_t groups = 0;
  std::uint64_t duplicates = 0;
  friend bool operator==(const DuplicateCounts&, const DuplicateCounts&) = default;
};

// What a walk of the music folders did.
struct ScanSummary {
  std::uint64_t files_seen = 0;
  std::uint64_t registered = 0;
  std::uint64_t marked_missing = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t moved = 0;
  std::uint64_t linked = 0;
  std::uint64_t skipped = 0;
  std::uint64_t unignored = 0;
  friend bool operator==(const ScanSummary&, const ScanSummary&) = default;
};

}  // namespace tolvar::core::store
