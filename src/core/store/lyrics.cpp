// One lyrics text per track (synced), where online lookups got to (local,
// doubling as a negative cache) and what this device's .lrc file last agreed
// on (local), plus the choice of tracks to look lyrics up for.

#include <string>

#include "base/clock.h"
#include "core/store/merge.h"
#include "core/store/store.h"

namespace tolvar::core::store {

namespace {

// Tracks worth a lookup: identified, with a file on this device and a
// length, shown under the user's names. `condition` is one of the fixed
// conditions below; its value is bound as ?3, never written into the SQL.
std::string candidates_sql(std::string_view condition) {
  return "SELECT t.id,"
         " COALESCE((SELECT value FROM field_override WHERE track_id = t.id AND field = 'artist'), t.artist),"
         " COALESCE((SELECT value FROM field_override WHERE track_id = t.id AND field = 'title'), t.title),"
         " COALESCE((SELECT value FROM field_override WHERE track_id = t.id AND field = 'album'), am.title, t.album),"
         " t.duration_s, t.title_original, t.artist_original"
         " FROM tracks t " +
         merge_join("t") +
         " LEFT JOIN lyrics l ON l.track_id = t.id"
         " LEFT JOIN lyrics_lookup q ON q.track_id = t.id"
         " WHERE t.mb_recording_id IS NOT NULL AND t.status != ?1 AND t.duration_s > 0 AND " +
         std::string(condition) + " ORDER BY t.id LIMIT ?2";
}

template <class V>
Result<std::vector<LyricsCandidate>> candidates(sql::Connection& db, const std::string& sql, std::int64_t limit,
                                                const V& value) {
  std::vector<LyricsCandidate> out;
  auto st = TRY(db.prepare_cached(sql));
  TRY(st->bind_all(status_text(TrackStatus::Remote), limit, value));
  while (TRY(st->step())) {
    out.push_back({st->int64(0), st->opt_text(1), st->opt_text(2), st->opt_text(3), st->real(4), st->opt_text(5),
                   st->opt_text(6)});
  }
  return out;
}

}  // namespace

Result<std::optional<Lyrics>> Store::lyrics(std::int64_t track_id) {
  auto st = TRY(db_.prepare_cached("SELECT text, synced FROM lyrics WHERE track_id = ?1"));
  TRY(st->bind(1, track_id));
  if (!TRY(st->step())) return std::optional<Lyrics>();
  return std::optional<Lyrics>(Lyrics{st->text(0), st->int64(1) != 0});
}

Result<void> Store::set_lyrics(std::int64_t track_id, std::string_view text, bool synced) {
  // An unchanged text leaves the synced row, and so the other devices, alone.
  if (const auto old = TRY(lyrics(track_id)); old && old->text == text && old->synced == synced) return {};
  TRY(db_.execute("INSERT OR REPLACE INTO lyrics (track_id, text, synced) VALUES (?1, ?2, ?3)", track_id, text,
                  synced));
  return {};
}

Result<void> Store::clear_lyrics(std::int64_t track_id) {
  TRY(db_.execute("DELETE FROM lyrics WHERE track_id = ?1", track_id));
  TRY(db_.execute("DELETE FROM lyrics_lookup WHERE track_id = ?1", track_id));
  return {};
}

Result<std::optional<std::string>> Store::lyrics_file(std::int64_t track_id) {
  return db_.query_optional<std::string>("SELECT text FROM lyrics_file WHERE track_id = ?1", track_id);
}

Result<void> Store::set_lyrics_file(std::int64_t track_id, std::string_view text) {
  TRY(db_.execute("INSERT OR REPLACE INTO lyrics_file (track_id, text) VALUES (?1, ?2)", track_id, text));
  return {};
}

Result<void> Store::put_lyrics_lookup(std::int64_t track_id, std::string_view source, std::string_view status) {
  TRY(db_.execute("INSERT OR REPLACE INTO lyrics_lookup (track_id, source, status, at) VALUES (?1, ?2, ?3, ?4)",
                  track_id, source, status, base::clock().unix_seconds()));
  return {};
}

Result<std::optional<std::string>> Store::lyrics_found_source(std::int64_t track_id) {
  return db_.query_optional<std::string>(
      "SELECT source FROM lyrics_lookup WHERE track_id = ?1 AND status = 'found'", track_id);
}

Result<std::optional<LyricsCandidate>> Store::lyrics_candidate(std::int64_t track_id) {
  static const std::string kSql = candidates_sql("t.id = ?3");
  auto found = TRY(candidates(db_, kSql, 1, track_id));
  if (found.empty()) return std::optional<LyricsCandidate>();
  return std::optional<LyricsCandidate>(std::move(found.front()));
}

Result<std::vector<LyricsCandidate>> Store::lyrics_to_fetch(std::int64_t cutoff, std::int64_t limit) {
  // No lyrics yet, and never looked up or found nothing before the cut-off;
  // "found" and "instrumental" are never asked again.
  static const std::string kSql = candidates_sql(
      "l.track_id IS NULL AND (q.track_id IS NULL OR (q.status = 'none' AND q.at < ?3))");
  return candidates(db_, kSql, limit, cutoff);
}

Result<std::vector<LyricsCandidate>> Store::lyrics_found_by(std::string_view source, std::int64_t limit) {
  static const std::string kSql =
      candidates_sql("l.track_id IS NOT NULL AND q.source = ?3 AND q.status = 'found'");
  return candidates(db_, kSql, limit, source);
}

}  // namespace tolvar::core::store
