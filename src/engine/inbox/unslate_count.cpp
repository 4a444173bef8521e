#include "engine/inbox/unslate_count.h"

#include <limits>

#include "core/store/store.h"

namespace tolvar::engine::inbox {

std::int32_t unslate_count(const std::filesystem::path& db) {
  auto store = core::store::Store::open(db);
  if (!store) return 0;
  auto moves = store->clean_slate_moves();
  if (!moves) return 0;
  return static_cast<std::int32_t>(std::min<std::size_t>(moves->size(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace tolvar::engine::inbox
