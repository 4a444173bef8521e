#pragma once
// Asking the store thread to rename, merge or un-merge albums. The request
// only queues the job; its outcome reaches the screens as an engine event.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/store/merge.h"

namespace tolvar::engine::inbox {

struct MergeOptions {
  // Empty: the merged album keeps no album artist of its own.
  std::string album_artist;
  // The songs are one album that gets a new name.
  bool rename = false;
};

struct UnmergeOptions {
  // Puts back the merge rows the songs had before the last merge.
  bool undo = false;
};

// "Renaming to “{}”…" or "Merging into “{}”…"; "No library store" while the
// library isn't open.
base::Result<std::string> album_merge_request(const std::vector<std::int64_t>& track_ids, const std::string& title,
                                              const MergeOptions& options);

// "Undoing the merge…" or "Un-merging…"; `restore` empty for a plain
// un-merge. "No library store" while the library isn't open.
base::Result<std::string> album_unmerge_request(const std::vector<std::int64_t>& track_ids,
                                                const std::vector<core::store::AlbumMerge>& restore,
                                                const UnmergeOptions& options);

}  // namespace tolvar::engine::inbox
