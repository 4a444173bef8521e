// How much a song is liked: the user's plays, the listener counts fetched
// online and the user's half-star ratings of tracks and albums.

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/clock.h"
#include "core/store/albums.h"
#include "core/store/store.h"

namespace tolvar::core::store {

namespace {

constexpr std::uint8_t kMaxHalfStars = 10;

// A stored number that doesn't fit the type it is read as fails the read.
template <class T>
Result<T> in_range(const sql::Statement& st, int col) {
  const std::int64_t v = st.int64(col);
  if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) {
    return base::fail(fmt::format("Integer {} out of range at index {}", v, col));
  }
  return static_cast<T>(v);
}

// The two writes of a rating, given (key, half, at). Rewriting the same value
// leaves the row alone, time included.
Result<void> write_rating(sql::Connection& db, std::string_view update_sql, std::string_view insert_sql,
                          const auto& key, std::uint8_t half) {
  const std::int64_t value = std::min(half, kMaxHalfStars);
  const std::int64_t now = base::clock().unix_seconds();
  TRY(db.execute(update_sql, key, value, now));
  TRY(db.execute(insert_sql, key, value, now));
  return {};
}

}  // namespace

Result<void> Store::record_play(std::int64_t track_id, std::int64_t played_at, double seconds) {
  TRY(db_.execute("INSERT INTO plays (track_id, played_at, seconds) VALUES (?1, ?2, ?3)", track_id, played_at,
                  seconds));
  return {};
}

Result<std::unordered_map<std::int64_t, std::uint32_t>> Store::play_counts() {
  std::unordered_map<std::int64_t, std::uint32_t> counts;
  // A play counts after 30 s, or after half of a song shorter than a minute;
  // a song of unknown length counts as a minute long.
  auto st = TRY(db_.prepare_cached(
      "SELECT p.track_id, COUNT(*) FROM plays p JOIN tracks t ON t.id = p.track_id"
      " WHERE p.seconds >= MIN(30.0, COALESCE(t.duration_s, 60.0) / 2.0) GROUP BY p.track_id"));
  while (TRY(st->step())) counts.emplace(st->int64(0), TRY(in_range<std::uint32_t>(*st, 1)));
  return counts;
}

Result<std::unordered_map<std::int64_t, std::int64_t>> Store::popularity() {
  std::unordered_map<std::int64_t, std::int64_t> listeners;
  auto st = TRY(db_.prepare_cached("SELECT track_id, listeners FROM popularity"));
  while (TRY(st->step())) listeners.emplace(st->int64(0), st->int64(1));
  return listeners;
}

Result<void> Store::set_track_rating(std::int64_t track_id, std::uint8_t half) {
  if (half == 0) {
    TRY(db_.execute("DELETE FROM track_rating WHERE track_id = ?1", track_id));
    return {};
  }
  return write_rating(db_, "UPDATE track_rating SET half = ?2, at = ?3 WHERE track_id = ?1 AND half IS NOT ?2",
                      "INSERT INTO track_rating (track_id, half, at) SELECT ?1, ?2, ?3"
                      " WHERE NOT EXISTS (SELECT 1 FROM track_rating WHERE track_id = ?1)",
                      track_id, half);
}

Result<void> Store::set_album_rating(std::string_view album_key, std::uint8_t half) {
  if (half == 0) {
    TRY(db_.execute("DELETE FROM album_rating WHERE album_key = ?1", album_key));
    return {};
  }
  return write_rating(db_, "UPDATE album_rating SET half = ?2, at = ?3 WHERE album_key = ?1 AND half IS NOT ?2",
                      "INSERT INTO album_rating (album_key, half, at) SELECT ?1, ?2, ?3"
                      " WHERE NOT EXISTS (SELECT 1 FROM album_rating WHERE album_key = ?1)",
                      album_key, half);
}

Result<std::optional<std::uint8_t>> Store::track_rating(std::int64_t track_id) {
  auto st = TRY(db_.prepare_cached("SELECT half FROM track_rating WHERE track_id = ?1"));
  TRY(st->bind_all(track_id));
  if (!TRY(st->step())) return std::optional<std::uint8_t>();
  return std::optional<std::uint8_t>(TRY(in_range<std::uint8_t>(*st, 0)));
}

Result<std::unordered_map<std::int64_t, std::uint8_t>> Store::track_ratings() {
  std::unordered_map<std::int64_t, std::uint8_t> ratings;
  auto st = TRY(db_.prepare_cached("SELECT track_id, half FROM track_rating"));
  while (TRY(st->step())) ratings.emplace(st->int64(0), TRY(in_range<std::uint8_t>(*st, 1)));
  return ratings;
}

Result<AlbumRating> Store::album_rating(std::string_view album_key) {
  AlbumRating rating;
  {
    auto st = TRY(db_.prepare_cached("SELECT half FROM album_rating WHERE album_key = ?1"));
    TRY(st->bind_all(album_key));
    if (TRY(st->step())) rating.own = TRY(in_range<std::uint8_t>(*st, 0));
  }
  // Tracks of every status count, and so do those of albums merged into this one.
  static const std::string kSql =
      fmt::format("SELECT AVG(r.half), COUNT(r.half), COUNT(*) FROM tracks t"
                  " LEFT JOIN track_rating r ON r.track_id = t.id {} WHERE {} = ?1",
                  merge_join("t"), kMergedAlbumKeyExpr);
  auto st = TRY(db_.prepare_cached(kSql));
  TRY(st->bind_all(album_key));
  if (TRY(st->step())) {
    if (auto mean = st->opt_real(0)) rating.mean = static_cast<float>(*mean);
    rating.rated = st->int64(1);
    rating.tracks = st->int64(2);
  }
  return rating;
}

}  // namespace tolvar::core::store
