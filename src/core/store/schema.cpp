#include "core/store/schema.h"

#include <array>

namespace tolvar::core::store {

// Columns that later versions added are not here: add_columns puts them on
// every file, old or new, in one order, so the two paths can't drift apart.
const std::string_view kMainSchema = R"SQL(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS tracks (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  duration_s REAL,
  fingerprint TEXT,
  mb_recording_id TEXT,
  title TEXT,
  artist TEXT,
  album TEXT,
  album_artist TEXT,
  track_no INTEGER,
  status TEXT NOT NULL DEFAULT 'new',
  error TEXT
);
CREATE INDEX IF NOT EXISTS tracks_recording ON tracks(mb_recording_id) WHERE mb_recording_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS audio_vec (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  model_id TEXT NOT NULL,
  preproc_version TEXT NOT NULL,
  vec BLOB NOT NULL,
  cache_status TEXT NOT NULL DEFAULT 'local'
);

CREATE TABLE IF NOT EXISTS relisten (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS text_tag (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  source TEXT NOT NULL,
  kind TEXT NOT NULL,
  level TEXT NOT NULL,
  name TEXT NOT NULL,
  weight REAL NOT NULL,
  PRIMARY KEY (track_id, source, kind, level, name)
);

CREATE TABLE IF NOT EXISTS tag_vec (
  text TEXT NOT NULL,
  textproc_version TEXT NOT NULL,
  vec BLOB NOT NULL,
  PRIMARY KEY (text, textproc_version)
);

CREATE TABLE IF NOT EXISTS text_vec (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  textproc_version TEXT NOT NULL,
  vec BLOB NOT NULL
);

CREATE TABLE IF NOT EXISTS plays (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  played_at INTEGER NOT NULL,
  seconds REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS plays_track ON plays(track_id);

CREATE TABLE IF NOT EXISTS popularity (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  listeners INTEGER NOT NULL,
  playcount INTEGER NOT NULL,
  fetched_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS coords (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  space TEXT NOT NULL,
  x REAL NOT NULL,
  y REAL NOT NULL,
  z REAL NOT NULL,
  PRIMARY KEY (track_id, space)
);

CREATE TABLE IF NOT EXISTS field_override (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  field TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (track_id, field)
);

CREATE TABLE IF NOT EXISTS tag_hidden (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  source TEXT NOT NULL,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  PRIMARY KEY (track_id, source, kind, name)
);

CREATE TABLE IF NOT EXISTS edits (
  id INTEGER PRIMARY KEY,
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  field TEXT NOT NULL,
  old TEXT,
  new TEXT,
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS edits_track ON edits(track_id);

CREATE TABLE IF NOT EXISTS album_art (
  album_key TEXT PRIMARY KEY,
  url TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  source TEXT NOT NULL,
  chosen_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS lyrics (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  synced INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS lyrics_lookup (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  source TEXT NOT NULL,
  status TEXT NOT NULL,
  at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS lyrics_file (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  text TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS cover_seen (
  dir TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  sha256 TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS art_applied (
  album_key TEXT PRIMARY KEY,
  sha256 TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS track_field (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  source TEXT NOT NULL,
  level TEXT NOT NULL,
  field TEXT NOT NULL,
  value TEXT NOT NULL,
  ord INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (track_id, source, level, field, value)
);
CREATE INDEX IF NOT EXISTS track_field_by_field ON track_field(field, value);

CREATE TABLE IF NOT EXISTS few_pick_tag (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  mb_recording_id TEXT NOT NULL,
  source TEXT NOT NULL,
  kind TEXT NOT NULL,
  level TEXT NOT NULL,
  name TEXT NOT NULL,
  weight REAL NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (track_id, source, kind, level, name)
);

CREATE TABLE IF NOT EXISTS few_pick_field (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  mb_recording_id TEXT NOT NULL,
  source TEXT NOT NULL,
  level TEXT NOT NULL,
  field TEXT NOT NULL,
  value TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (track_id, source, level, field, value)
);

CREATE TABLE IF NOT EXISTS album_ok (
  album_key TEXT PRIMARY KEY,
  at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS track_rating (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  half INTEGER NOT NULL,
  at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS audio_features (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  version TEXT NOT NULL,
  loudness REAL,
  quiet REAL,
  tempo REAL,
  energy REAL
);

CREATE TABLE IF NOT EXISTS track_axes (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  measures_version TEXT,
  measures BLOB,
  axes_version TEXT,
  noisy_clean REAL,
  heavy_light REAL,
  tonal_dynamic REAL,
  dark_bright REAL,
  restless_steady REAL
);

CREATE TABLE IF NOT EXISTS loudness (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  version TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  lufs REAL,
  peak REAL,
  secs REAL NOT NULL
);

CREATE TABLE IF NOT EXISTS file_ops (
  id INTEGER PRIMARY KEY,
  track_id INTEGER NOT NULL,
  src TEXT NOT NULL,
  dest TEXT NOT NULL,
  at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS scan_ignore (
  path TEXT PRIMARY KEY
);

CREATE TABLE IF NOT EXISTS album_rating (
  album_key TEXT PRIMARY KEY,
  half INTEGER NOT NULL,
  at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS mutant_tag (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (track_id, key)
);
CREATE INDEX IF NOT EXISTS mutant_tag_value ON mutant_tag(value COLLATE NOCASE) WHERE length(value) < 512;

CREATE TABLE IF NOT EXISTS issue_ignore (
  scope TEXT NOT NULL,
  issue TEXT NOT NULL,
  ignored INTEGER NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (scope, issue)
);

CREATE TABLE IF NOT EXISTS tag_verdict (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  source TEXT NOT NULL,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  verdict INTEGER NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (track_id, source, kind, name)
);

CREATE TABLE IF NOT EXISTS tag_proposal (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  field TEXT NOT NULL,
  value TEXT NOT NULL,
  source TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (track_id, field)
);

CREATE TABLE IF NOT EXISTS tag_suggestion (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  field TEXT NOT NULL,
  value TEXT NOT NULL,
  source TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (track_id, field)
);

CREATE TABLE IF NOT EXISTS release_track (
  release_id TEXT NOT NULL,
  disc INTEGER NOT NULL,
  pos INTEGER NOT NULL,
  recording_id TEXT NOT NULL,
  title TEXT NOT NULL,
  length_ms INTEGER,
  PRIMARY KEY (release_id, disc, pos)
);

CREATE TABLE IF NOT EXISTS upload_queue (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS album_visual (
  album_key TEXT PRIMARY KEY,
  look TEXT NOT NULL,
  share INTEGER NOT NULL DEFAULT 0,
  at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS album_visual_slot (
  album_key TEXT NOT NULL,
  slot TEXT NOT NULL,
  source TEXT NOT NULL,
  path TEXT,
  url TEXT,
  w INTEGER NOT NULL DEFAULT 0,
  h INTEGER NOT NULL DEFAULT 0,
  crop TEXT,
  at INTEGER NOT NULL,
  PRIMARY KEY (album_key, slot)
);
)SQL";

const std::string_view kAlbumMergeSchema = R"SQL(
CREATE TABLE IF NOT EXISTS album_merge (
  from_key TEXT PRIMARY KEY,
  into_key TEXT NOT NULL,
  title TEXT NOT NULL,
  album_artist TEXT,
  art_key TEXT,
  at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS album_merge_mig (
  done INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS album_merge_flat (
  from_key TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  album_artist TEXT,
  art_key TEXT
);
)SQL";

const std::string_view kCleanSlateSchema = R"SQL(
CREATE TABLE IF NOT EXISTS clean_slate (
  k TEXT PRIMARY KEY,
  v INTEGER NOT NULL,
  at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS clean_slate_move (
  track_id INTEGER NOT NULL,
  src TEXT NOT NULL,
  dest TEXT NOT NULL,
  at INTEGER NOT NULL,
  undone INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (track_id, src)
);
)SQL";

const std::string_view kLookupRetrySchema = R"SQL(
CREATE TABLE IF NOT EXISTS lookup_retry (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  tries INTEGER NOT NULL,
  next_try INTEGER NOT NULL,
  what TEXT NOT NULL
);
)SQL";

const std::string_view kHandsoffSharedSchema = R"SQL(
CREATE TABLE IF NOT EXISTS handsoff_shared (
  track_id INTEGER NOT NULL,
  model_id TEXT NOT NULL,
  preproc TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (track_id, model_id, preproc)
);
)SQL";

const std::string_view kAlbumFoundSchema = R"SQL(
CREATE TABLE IF NOT EXISTS album_found (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  found TEXT NOT NULL,
  at INTEGER NOT NULL
);
)SQL";

const std::string_view kAlbumLookupSchema = R"SQL(
CREATE TABLE IF NOT EXISTS album_lookup (
  album_key TEXT PRIMARY KEY,
  tracks TEXT NOT NULL,
  found INTEGER NOT NULL,
  best TEXT,
  candidates TEXT NOT NULL,
  at INTEGER NOT NULL
);
)SQL";

const std::string_view kMutantCaptureSchema = R"SQL(
CREATE TABLE IF NOT EXISTS mutant_capture (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (track_id, key, value)
);
)SQL";

const std::string_view kReleaseRejectSchema = R"SQL(
CREATE TABLE IF NOT EXISTS release_reject (
  album_key TEXT NOT NULL,
  release_id TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (album_key, release_id)
);
)SQL";

const std::string_view kPlaysBarSchema = R"SQL(
CREATE TABLE IF NOT EXISTS plays_bar (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  plays INTEGER NOT NULL,
  last_day INTEGER NOT NULL,
  sent INTEGER NOT NULL DEFAULT 0,
  sent_day INTEGER NOT NULL DEFAULT 0
);
)SQL";

const std::string_view kTolvarTagSchema = R"SQL(
CREATE TABLE IF NOT EXISTS tolvar_tag (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  installs INTEGER NOT NULL DEFAULT 0,
  manual_installs INTEGER NOT NULL DEFAULT 0,
  approved_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (track_id, key, value)
);
CREATE TABLE IF NOT EXISTS tolvar_tag_fetch (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  rec TEXT NOT NULL,
  fetched_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tolvar_tag_state (
  k TEXT PRIMARY KEY,
  v INTEGER NOT NULL
);
)SQL";

const std::string_view kUploadRefusedSchema = R"SQL(
CREATE TABLE IF NOT EXISTS upload_refused (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  builder TEXT NOT NULL,
  at INTEGER NOT NULL
);
)SQL";

const std::string_view kPlaycountFileSchema = R"SQL(
CREATE TABLE IF NOT EXISTS playcount_file (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  want INTEGER NOT NULL,
  written INTEGER,
  written_at INTEGER
);
)SQL";

const std::string_view kShareLinkSchema = R"SQL(
CREATE TABLE IF NOT EXISTS share_lookup (
  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
  mbid TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS share_link (
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  platform TEXT NOT NULL,
  url TEXT NOT NULL,
  source TEXT NOT NULL,
  PRIMARY KEY (track_id, platform)
);
)SQL";

const std::string_view kListensOutSchema = R"SQL(
CREATE TABLE IF NOT EXISTS listens_out (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account TEXT NOT NULL,
  track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  started_at INTEGER NOT NULL,
  seconds REAL,
  device TEXT,
  ended TEXT,
  src TEXT,
  UNIQUE (account, track_id, started_at)
);
)SQL";

namespace {
constexpr std::array kAddedColumns = {
    AddedColumn{"tracks", "title_original", "TEXT"},
    AddedColumn{"tracks", "album_original", "TEXT"},
    AddedColumn{"tracks", "title_source", "TEXT"},
    AddedColumn{"tracks", "album_source", "TEXT"},
    AddedColumn{"tracks", "mb_release_id", "TEXT"},
    AddedColumn{"tracks", "mb_release_group_id", "TEXT"},
    AddedColumn{"tracks", "needs_review", "TEXT"},
    AddedColumn{"tracks", "artist_original", "TEXT"},
    AddedColumn{"tracks", "album_artist_original", "TEXT"},
    AddedColumn{"tracks", "mb_artist_id", "TEXT"},
    AddedColumn{"tracks", "artist_source", "TEXT"},
    AddedColumn{"tracks", "source_count", "INTEGER"},
    AddedColumn{"tracks", "text_dirty", "INTEGER NOT NULL DEFAULT 0"},
    AddedColumn{"tracks", "missing_was", "TEXT"},
    AddedColumn{"tracks", "duplicate_of", "INTEGER"},
    AddedColumn{"audio_vec", "source", "TEXT NOT NULL DEFAULT 'local'"},
    AddedColumn{"audio_vec", "coverage", "REAL"},
    AddedColumn{"tracks", "file_ver", "TEXT"},
    AddedColumn{"tracks", "file_ver_local", "TEXT"},
    AddedColumn{"scan_ignore", "size", "INTEGER"},
    AddedColumn{"scan_ignore", "mtime_ms", "INTEGER"},
    AddedColumn{"scan_ignore", "born_ms", "INTEGER"},
};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
}  // namespace

std::span<const AddedColumn> added_columns() { return kAddedColumns; }

std::vector<std::string> tables_created_by(std::string_view batch) {
  constexpr std::string_view kMarker = "CREATE TABLE IF NOT EXISTS ";
  std::vector<std::string> names;
  for (auto pos = batch.find(kMarker); pos != std::string_view::npos; pos = batch.find(kMarker, pos)) {
    pos += kMarker.size();
    auto end = pos;
    while (end < batch.size() && is_name_char(batch[end])) ++end;
    names.emplace_back(batch.substr(pos, end - pos));
  }
  return names;
}

const std::vector<std::string>& expected_tables() {
  static const std::vector<std::string> tables = [] {
    auto t = tables_created_by(kMainSchema);
    auto m = tables_created_by(kAlbumMergeSchema);
    t.insert(t.end(), m.begin(), m.end());
    return t;
  }();
  return tables;
}

}  // namespace tolvar::core::store
