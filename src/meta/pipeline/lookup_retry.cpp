#include "meta/pipeline/lookup_retry.h"

#include <algorithm>
#include <array>

#include "base/clock.h"
#include "core/store/schema.h"
#include "core/store/store.h"
#include "meta/services/http_client.h"

namespace tolvar::meta::pipeline {

namespace {
constexpr std::array<std::int64_t, 5> kDelays = {900, 3600, 14400, 43200, 86400};
}

std::int64_t retry_delay_s(std::int64_t tries) {
  return kDelays[static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(tries, 1) - 1, 4))];
}

base::Result<void> schedule_lookup_retry(core::store::Store& store, std::int64_t track_id, std::string_view reason) {
  auto& db = store.db();
  TRY(db.execute_batch(core::store::kLookupRetrySchema));
  std::int64_t tries = 1;
  if (auto earlier = db.query_optional<std::int64_t>("SELECT tries FROM lookup_retry WHERE track_id = ?1", track_id);
      earlier && *earlier) {
    tries = **earlier + 1;
  }
  const std::int64_t now = base::clock().unix_seconds();
  TRY(db.execute(
      "INSERT INTO lookup_retry (track_id, tries, next_try, what) VALUES (?1, ?2, ?3, ?4)"
      " ON CONFLICT(track_id) DO UPDATE SET tries = excluded.tries, next_try = excluded.next_try,"
      " what = excluded.what",
      track_id, tries, now + retry_delay_s(tries), reason));
  return {};
}

base::Result<void> clear_lookup_retry(core::store::Store& store, std::int64_t track_id) {
  auto& db = store.db();
  TRY(db.execute_batch(core::store::kLookupRetrySchema));
  TRY(db.execute("DELETE FROM lookup_retry WHERE track_id = ?1", track_id));
  return {};
}

base::Result<std::unordered_set<std::int64_t>> retries_not_due(core::store::Store& store) {
  std::unordered_set<std::int64_t> out;
  // Asked before any pass made the table: nobody waits yet.
  if (!TRY(core::store::table_exists(store, "lookup_retry"))) return out;
  auto st = TRY(store.db().prepare_cached("SELECT track_id FROM lookup_retry WHERE next_try > ?1"));
  TRY(st->bind_all(base::clock().unix_seconds()));
  while (TRY(st->step())) out.insert(st->int64(0));
  return out;
}

bool is_http_404(const base::Error& error) {
  // Only the HTTP layer's own status failure counts, wherever in the chain.
  return services::http_status(error) == 404;
}

}  // namespace tolvar::meta::pipeline
