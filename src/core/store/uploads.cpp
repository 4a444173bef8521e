// The upload queue: one row per track, oldest first. Queuing again keeps a
// track's first time, so a track settled twice doesn't lose its place.

#include "core/store/uploads.h"

#include "base/clock.h"
#include "core/store/store.h"

namespace tolvar::core::store {

namespace {

// A negative limit reads the whole queue.
constexpr std::string_view kHeadSql = "SELECT track_id FROM upload_queue ORDER BY at, track_id LIMIT ?1";

}  // namespace

Result<void> Store::queue_upload(std::int64_t track_id) {
  TRY(db_.execute("INSERT OR IGNORE INTO upload_queue (track_id, at) VALUES (?1, ?2)", track_id,
                  base::clock().unix_seconds()));
  return {};
}

Result<std::vector<std::int64_t>> Store::upload_queue_head(std::int64_t limit) {
  std::vector<std::int64_t> ids;
  auto st = TRY(db_.prepare_cached(kHeadSql));
  TRY(st->bind(1, limit));
  while (TRY(st->step())) ids.push_back(st->int64(0));
  return ids;
}

Result<std::int64_t> Store::unqueue_uploads(std::span<const std::int64_t> track_ids) {
  // One sent entry at a time: entries removed before a failure were sent.
  std::int64_t removed = 0;
  for (const auto id : track_ids) removed += TRY(db_.execute("DELETE FROM upload_queue WHERE track_id = ?1", id));
  return removed;
}

Result<std::vector<std::int64_t>> Store::take_uploads(std::int64_t limit) {
  return sql::immediate_transaction(db_, [&]() -> Result<std::vector<std::int64_t>> {
    auto ids = TRY(upload_queue_head(limit));
    for (const auto id : ids) TRY(db_.execute("DELETE FROM upload_queue WHERE track_id = ?1", id));
    return ids;
  });
}

Result<std::int64_t> upload_queue_count(Store& store) {
  return store.db().query_one<std::int64_t>("SELECT COUNT(*) FROM upload_queue");
}

}  // namespace tolvar::core::store
