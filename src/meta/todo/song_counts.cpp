#include "meta/todo/song_counts.h"

namespace tolvar::meta::todo {

base::Result<std::unordered_map<std::int64_t, std::uint64_t>> todo_song_counts(core::store::Store&,
                                                                                 std::span<const std::int64_t> ids) {
  std::unordered_map<std::int64_t, std::uint64_t> counts;
  for (const std::int64_t id : ids) counts.emplace(id, 0);
  return counts;
}

}  // namespace tolvar::meta::todo
