// Where every star of the galaxy sits, one row per track and space ("audio",
// "text"), and the stamp of the saved chart: a single row whose space is
// "stamp:" and the chart's identifier, attached to one of its tracks so that
// it goes with that track. Positions travel as 32-bit floats.

#include "core/store/store.h"

#include <cmath>

namespace tolvar::core::store {

namespace {

constexpr std::string_view kStampPrefix = "stamp:";

}  // namespace

Result<void> Store::put_coords(std::string_view space, std::span<const TrackCoords> coords) {
  return sql::immediate_transaction(db_, [&]() -> Result<void> {
    auto st = TRY(db_.prepare_cached(
        "INSERT OR REPLACE INTO coords (track_id, space, x, y, z) VALUES (?1, ?2, ?3, ?4, ?5)"));
    for (const auto& c : coords) {
      // The database keeps no NaN (it becomes NULL, which the columns
      // refuse): a star without a real position has none, rather than one
      // from an older chart or a whole chart left unsaved.
      if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) {
        TRY(db_.execute("DELETE FROM coords WHERE track_id = ?1 AND space = ?2", c.track_id, space));
        continue;
      }
      TRY(st->bind_all(c.track_id, space, static_cast<double>(c.x), static_cast<double>(c.y),
                       static_cast<double>(c.z)));
      TRY(st->run());
      st->reset();
    }
    return {};
  });
}

Result<std::vector<TrackCoords>> Store::coords(std::string_view space) {
  std::vector<TrackCoords> out;
  auto st = TRY(db_.prepare_cached("SELECT track_id, x, y, z FROM coords WHERE space = ?1 ORDER BY track_id"));
  TRY(st->bind_all(space));
  while (TRY(st->step())) {
    out.push_back({st->int64(0), static_cast<float>(st->real(1)), static_cast<float>(st->real(2)),
                   static_cast<float>(st->real(3))});
  }
  return out;
}

Result<void> Store::stamp_chart(const std::optional<ChartStamp>& stamp) {
  return sql::immediate_transaction(db_, [&]() -> Result<void> {
    TRY(db_.execute("DELETE FROM coords WHERE space LIKE 'stamp:%'"));
    if (stamp) {
      TRY(db_.execute("INSERT INTO coords (track_id, space, x, y, z) VALUES (?1, ?2, 0, 0, 0)", stamp->track_id,
                      std::string(kStampPrefix) + stamp->id));
    }
    return {};
  });
}

Result<std::optional<std::string>> Store::chart_stamp() {
  return db_.query_optional<std::string>("SELECT substr(space, 7) FROM coords WHERE space LIKE 'stamp:%' LIMIT 1");
}

}  // namespace tolvar::core::store
