#include "engine/inbox/merge_requests.h"

#include <fmt/format.h>

#include "engine/job_queue.h"

namespace tolvar::engine::inbox {

namespace {
constexpr std::string_view kNoStore = "No library store";
}

base::Result<std::string> album_merge_request(const std::vector<std::int64_t>& track_ids, const std::string& title,
                                              const MergeOptions& options) {
  if (!store_is_open()) return base::fail(std::string(kNoStore));
  send_job(Job::Merge{track_ids, title, options.album_artist, options.rename});
  if (options.rename) return fmt::format("Renaming to \u201C{}\u201D\u2026", title);
  return fmt::format("Merging into \u201C{}\u201D\u2026", title);
}

base::Result<std::string> album_unmerge_request(const std::vector<std::int64_t>& track_ids,
                                                const std::vector<core::store::AlbumMerge>& restore,
                                                const UnmergeOptions& options) {
  if (!store_is_open()) return base::fail(std::string(kNoStore));
  send_job(Job::Unmerge{track_ids, restore});
  return std::string(options.undo ? "Undoing the merge\u2026" : "Un-merging\u2026");
}

}  // namespace tolvar::engine::inbox
