#include "meta/services/shared_tags.h"

#include "core/store/schema.h"
#include "core/store/store.h"

namespace tolvar::meta::services {

base::Result<std::vector<std::pair<std::string, std::string>>> distinct_tolvar_tags(core::store::Store& store) {
  TRY(store.db().execute_batch(core::store::kTolvarTagSchema));
  auto st = TRY(store.db().prepare("SELECT DISTINCT key, value FROM tolvar_tag ORDER BY key, value"));
  std::vector<std::pair<std::string, std::string>> out;
  while (TRY(st.step())) out.emplace_back(st.text(0), st.text(1));
  return out;
}

base::Result<std::vector<SharedTag>> tolvar_tags_for_track(core::store::Store& store, std::int64_t track_id) {
  TRY(store.db().execute_batch(core::store::kTolvarTagSchema));
  auto st = TRY(store.db().prepare(
      "SELECT key, value, installs, manual_installs, approved_at FROM tolvar_tag WHERE track_id = ?1"
      " ORDER BY key, value"));
  TRY(st.bind_all(track_id));
  std::vector<SharedTag> out;
  while (TRY(st.step())) out.push_back({st.text(0), st.text(1), st.int64(2), st.int64(3), st.int64(4)});
  return out;
}

}  // namespace tolvar::meta::services
