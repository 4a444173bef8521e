#pragma once
// Sending filed songs back to the Inbox: each song's file moves from the
// Library folder to the same relative place under the Inbox folder, one
// journaled move per song; the songs stay in the library with new paths.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::organize {

struct ReturnReport {
  // "{name}: {why}" for each song found in the Library and not moved.
  std::vector<std::string> problems;
  std::uint64_t moved = 0;
  std::uint64_t considered = 0;
  friend bool operator==(const ReturnReport&, const ReturnReport&) = default;
};

base::Result<ReturnReport> return_files_to_inbox(core::store::Store& store, std::span<const std::int64_t> track_ids,
                                                 const std::filesystem::path& library,
                                                 const std::filesystem::path& inbox);

// The path at the same relative place under `to`; none when it doesn't lie
// in `from`.
std::optional<std::filesystem::path> path_in_other_root(const std::filesystem::path& path,
                                                        const std::filesystem::path& from,
                                                        const std::filesystem::path& to);

// The file name, or the whole path when it has none.
std::string display_name(const std::filesystem::path& path);

}  // namespace tolvar::meta::organize
