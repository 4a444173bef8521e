#pragma once
// How much To Do work each song has: the listening queue hears songs with
// less of it first. No detector counts per song yet, so every song counts 0.

#include <cstdint>
#include <span>
#include <unordered_map>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::todo {

base::Result<std::unordered_map<std::int64_t, std::uint64_t>> todo_song_counts(core::store::Store& store,
                                                                                 std::span<const std::int64_t> ids);

}  // namespace tolvar::meta::todo
