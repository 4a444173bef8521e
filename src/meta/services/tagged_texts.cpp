#include "meta/services/tagged_texts.h"

#include "core/store/schema.h"
#include "core/store/store.h"

namespace tolvar::meta::services {

base::Result<void> mark_tagged_texts_dirty(core::store::Store& store) {
  // The shared tags' table is made the first time they are read or stored.
  TRY(store.db().execute_batch(core::store::kTolvarTagSchema));
  TRY(store.db().execute(
      "UPDATE tracks SET text_dirty = 1 WHERE id IN (SELECT DISTINCT track_id FROM tolvar_tag) AND text_dirty = 0"));
  return {};
}

}  // namespace tolvar::meta::services
