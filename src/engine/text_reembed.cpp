#include "engine/text_reembed.h"

#include "core/models/runtime.h"
#include "core/store/store.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/service_keys.h"
#include "meta/pipeline/text_vectors.h"

namespace tolvar::engine {

base::Result<std::vector<std::int64_t>> re_embed_texts(core::store::Store& store,
                                                      const std::filesystem::path& models) {
  if (TRY(store.text_dirty_tracks()).empty()) return std::vector<std::int64_t>{};
  auto env = TRY(core::models::ort_environment());
  auto ctx = meta::pipeline::Pipeline::new_for_listen(store, models.string(), meta::pipeline::service_keys());
  return meta::pipeline::refresh_dirty_text_vectors(ctx, meta::pipeline::text_model_opener(ctx, env));
}

base::Result<void> mark_texts_dirty(core::store::Store& store, const std::filesystem::path& models,
                                    std::span<const std::int64_t> track_ids) {
  if (track_ids.empty()) return {};
  for (const auto id : track_ids) TRY(store.db().execute("UPDATE tracks SET text_dirty = 1 WHERE id = ?1", id));
  TRY(re_embed_texts(store, models));
  return {};
}

void set_community_galaxy(bool on) { meta::pipeline::set_community_tags(on); }

}  // namespace tolvar::engine
