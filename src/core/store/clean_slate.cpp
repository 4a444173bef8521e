// The "Tags v2" clean slate: libraries from before schema version 9 carry
// fetched tags and fields gathered under older rules. They are wiped once,
// and two follow-up steps ("names", then "moves", which sends Library files
// back to the Inbox) are left for the store worker, with a record of every
// move so each can be undone.

#include "core/store/clean_slate.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "core/store/schema.h"

namespace tolvar::core::store {

namespace {

constexpr std::string_view kWiped = "wiped";

Result<void> ensure_tables(sql::Connection& db) { return db.execute_batch(kCleanSlateSchema); }

std::uint64_t changed(std::int64_t n) { return static_cast<std::uint64_t>(n); }

}  // namespace

std::string debug_text(const CleanSlateCounts& c) {
  return fmt::format(
      "CleanSlateCounts {{ text_tag: {}, track_field: {}, popularity: {}, tag_proposal: {}, partial_flags: {} }}",
      c.text_tag, c.track_field, c.popularity, c.tag_proposal, c.partial_flags);
}

Result<std::optional<CleanSlateCounts>> run_clean_slate(Store& store) {
  auto& db = store.db();
  TRY(ensure_tables(db));
  if (TRY(db.query_optional<std::int64_t>("SELECT 1 FROM clean_slate WHERE k = ?1", kWiped))) {
    return std::optional<CleanSlateCounts>();
  }
  const std::int64_t now = base::clock().unix_seconds();
  const auto local_tracks = TRY(db.query_one<std::int64_t>("SELECT COUNT(*) FROM tracks WHERE status <> 'remote'"));
  // With nothing on this device to rename or move, the follow-up steps are done already.
  const std::int64_t pending = local_tracks > 0 ? 1 : 0;

  CleanSlateCounts counts;
  TRY(sql::immediate_transaction(db, [&]() -> Result<void> {
    counts.text_tag = changed(
        TRY(db.execute("DELETE FROM text_tag WHERE source IN ('MusicBrainz', 'Discogs', 'Last.fm')")));
    // The user's rows and the MusicBrainz ids stay.
    counts.track_field = changed(TRY(db.execute(
        "DELETE FROM track_field WHERE source IN ('MusicBrainz', 'Discogs', 'Last.fm') AND level <> 'user'"
        " AND NOT (source = 'MusicBrainz' AND field LIKE 'musicbrainz\\_%id' ESCAPE '\\')")));
    counts.popularity = changed(TRY(db.execute("DELETE FROM popularity")));
    counts.tag_proposal = changed(TRY(db.execute("DELETE FROM tag_proposal")));
    counts.partial_flags =
        changed(TRY(db.execute("UPDATE tracks SET needs_review = NULL WHERE needs_review = 'partial-data'")));
    TRY(db.execute("UPDATE tracks SET text_dirty = 1 WHERE status <> 'remote'"));
    if (TRY(table_exists(store, "lookup_retry"))) TRY(db.execute("DELETE FROM lookup_retry WHERE what = 'tags'"));
    TRY(db.execute("INSERT OR REPLACE INTO clean_slate (k, v, at) VALUES (?1, 0, ?4), ('names', ?2, ?4),"
                   " ('moves', ?3, ?4)",
                   kWiped, pending, pending, now));
    return {};
  }));
  TRY(store.recount_sources());
  return std::optional<CleanSlateCounts>(counts);
}

Result<bool> Store::clean_slate_step_pending(std::string_view step) {
  TRY(ensure_tables(db_));
  return TRY(db_.query_optional<std::int64_t>("SELECT 1 FROM clean_slate WHERE k = ?1 AND v = 1", step)).has_value();
}

Result<void> Store::clean_slate_step_done(std::string_view step) {
  TRY(ensure_tables(db_));
  TRY(db_.execute("INSERT OR REPLACE INTO clean_slate (k, v, at) VALUES (?1, 0, ?2)", step,
                  base::clock().unix_seconds()));
  return {};
}

Result<void> Store::record_clean_slate_move(std::int64_t track_id, std::string_view src, std::string_view dest) {
  TRY(ensure_tables(db_));
  TRY(db_.execute("INSERT OR REPLACE INTO clean_slate_move (track_id, src, dest, at, undone) VALUES (?1, ?2, ?3, ?4, 0)",
                  track_id, src, dest, base::clock().unix_seconds()));
  return {};
}

Result<std::vector<CleanSlateMove>> Store::clean_slate_moves() {
  TRY(ensure_tables(db_));
  std::vector<CleanSlateMove> out;
  auto st = TRY(db_.prepare_cached(
      "SELECT track_id, src, dest FROM clean_slate_move WHERE undone = 0 ORDER BY at, track_id"));
  while (TRY(st->step())) out.push_back({st->int64(0), st->text(1), st->text(2)});
  return out;
}

Result<void> Store::clean_slate_move_put_back(std::int64_t track_id, std::string_view src) {
  TRY(db_.execute("UPDATE clean_slate_move SET undone = 1 WHERE track_id = ?1 AND src = ?2", track_id, src));
  return {};
}

Result<void> Store::clean_slate_move_final(std::int64_t track_id, std::string_view src) {
  TRY(db_.execute("UPDATE clean_slate_move SET undone = 2 WHERE track_id = ?1 AND src = ?2", track_id, src));
  return {};
}

}  // namespace tolvar::core::store
