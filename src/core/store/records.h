#pragma once
// The records that store operations take and give.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// ---- records of merge, unmerge and undo (merge_ops.cpp)

// ---- records of plays, popularity and ratings (plays.cpp)

// ---- records of audio vectors and re-listening (vectors.cpp)

// ---- records of analysis store (analysis_rows.cpp)

// ---- records of track text vector and text and tag vectors (text_vectors.cpp)

// ---- records of bulk reads, source recount and the content hash (bulk.cpp)

// ---- records of clean slate (clean_slate.cpp)

// ---- records of galaxy coordinates and chart stamps (coords.cpp)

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
