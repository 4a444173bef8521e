#include "meta/services/plays_bar.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/store/store.h"

namespace tolvar::meta::services {

namespace {

constexpr std::int64_t kMaxPlays = 100'000;
constexpr double kLongestWait = 240.0;
constexpr double kShortSong = 30.0;

// The table lives beside the library's own and is made on first use.
constexpr const char* kCreateSql =
    "CREATE TABLE IF NOT EXISTS plays_bar (\n"
    "  track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,\n"
    "  plays INTEGER NOT NULL, -- listens that reached the plugin's bar, on this install\n"
    "  last_day INTEGER NOT NULL, -- days since 1970-01-01 (UTC) of the latest\n"
    "  sent INTEGER NOT NULL DEFAULT 0, -- plays as last accepted by the server\n"
    "  sent_day INTEGER NOT NULL DEFAULT 0\n"
    ")";

base::Result<void> create_table(core::store::Store& store) {
  TRY(store.db().execute(kCreateSql));
  return {};
}

// The bar in steps of 5 per cent, from 25 to 100.
std::uint32_t bar_percent(std::uint32_t bar) {
  const double steps = std::round(static_cast<double>(bar) / 5.0);
  return static_cast<std::uint32_t>(std::clamp(steps * 5.0, 25.0, 100.0));
}

// Seconds of listening a play needs; none when it can never count.
std::optional<double> needed_seconds(double length, std::uint32_t percent) {
  if (length <= 0) return percent < 100 ? std::optional<double>(kLongestWait) : std::nullopt;
  if (length <= kShortSong) return std::nullopt;
  if (percent < 100) return std::min(percent * length / 100.0, kLongestWait);
  return std::max(length - 2.0, 0.0);
}

}  // namespace

base::Result<bool> count_bar_play(core::store::Store& store, std::int64_t track_id, std::int64_t at,
                                  std::uint32_t bar, double played) {
  const auto length =
      TRY(store.db().query_optional<std::optional<double>>("SELECT duration_s FROM tracks WHERE id = ?1", track_id));
  if (!length) return false;
  const auto needed = needed_seconds(length->value_or(0.0), bar_percent(bar));
  // A NaN compares false, so it never counts.
  if (!needed || !(played >= *needed)) return false;
  TRY(record_bar_play(store, track_id, at));
  return true;
}

base::Result<void> record_bar_play(core::store::Store& store, std::int64_t track_id, std::int64_t at) {
  TRY(create_table(store));
  const std::int64_t day = std::max<std::int64_t>(at, 0) / 86'400;
  TRY(store.db().execute(
      "INSERT INTO plays_bar (track_id, plays, last_day) VALUES (?1, 1, ?2)"
      " ON CONFLICT(track_id) DO UPDATE SET plays = MIN(plays + 1, ?3), last_day = MAX(last_day, ?2)",
      track_id, day, kMaxPlays));
  return {};
}

base::Result<std::int64_t> bar_plays(core::store::Store& store, std::int64_t track_id) {
  TRY(create_table(store));
  return store.db().query_one<std::int64_t>(
      "SELECT COALESCE((SELECT plays FROM plays_bar WHERE track_id = ?1), 0)", track_id);
}

}  // namespace tolvar::meta::services
