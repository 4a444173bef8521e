#pragma once
// The tags the vendor's shared-tag service holds for songs, as this library
// keeps them in `tolvar_tag`.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::services {

struct SharedTag {
  std::string key;
  std::string value;
  std::int64_t installs = 0;
  std::int64_t manual_installs = 0;
  std::int64_t approved_at = 0;
  friend bool operator==(const SharedTag&, const SharedTag&) = default;
};

// Every distinct (key, value), by key then value; makes the table when missing.
base::Result<std::vector<std::pair<std::string, std::string>>> distinct_tolvar_tags(core::store::Store& store);
// One song's shared tags, by key then value.
base::Result<std::vector<SharedTag>> tolvar_tags_for_track(core::store::Store& store, std::int64_t track_id);

}  // namespace tolvar::meta::services
