#pragma once
// Ignored To Do issues. A scope key that embeds a local path differs from
// device to device; its portable form names the path by a hash of its last
// components, so an issue ignored on one device is ignored on all of them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {

class Store;

// What ignoring needs of a To Do issue: its kind's name ("missing_tracks" …),
// the scope key of the issue as a whole and the scope keys of its items.
struct IssueScopes {
  std::string kind;
  std::string scope;
  std::vector<std::string> item_scopes;
};

// The scope key with every embedded path replaced by its tail hash; keys
// without a path come back unchanged.
std::string portable_scope(std::string_view scope);

// 16 lower-case hex digits naming the last `n` components of the path,
// whatever folder holds them, their letter case or the separator used.
std::string path_tail_hash(std::string_view path, std::size_t n);

// Ignores the issue under the given scope; without one, the whole issue, or
// for the kinds that are ignored item by item, each of its items. Whether a
// row changed.
base::Result<bool> ignore_issue(Store& store, const IssueScopes& issue, std::optional<std::string_view> scope);
// Brings the issue back; the row stays as a tombstone.
base::Result<bool> unignore_issue(Store& store, std::string_view kind, std::string_view scope);

}  // namespace tolvar::core::store
