#include "meta/services/tolvar_tags.h"

#include "core/store/schema.h"
#include "core/store/store.h"

namespace tolvar::meta::services {

base::Result<std::unordered_map<std::int64_t, std::vector<std::pair<std::string, std::string>>>>
tolvar_tags_by_track(core::store::Store& store) {
  TRY(store.db().execute_batch(core::store::kTolvarTagSchema));
  auto st = TRY(store.db().prepare_cached("SELECT track_id, key, value FROM tolvar_tag ORDER BY track_id, key, value"));
  std::unordered_map<std::int64_t, std::vector<std::pair<std::string, std::string>>> out;
  while (TRY(st->step())) out[st->int64(0)].emplace_back(st->text(1), st->text(2));
  return out;
}

}  // namespace tolvar::meta::services
