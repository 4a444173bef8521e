#pragma once
// The shared tags of the vendor's community cache, as the library keeps them.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::services {

// Every track's shared tags as (key, value), by key then value.
base::Result<std::unordered_map<std::int64_t, std::vector<std::pair<std::string, std::string>>>>
tolvar_tags_by_track(core::store::Store& store);

}  // namespace tolvar::meta::services
