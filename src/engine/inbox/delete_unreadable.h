#pragma once
// Sending a file the Inbox couldn't read to the Recycle Bin, on a thread of
// its own, and forgetting its track.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace tolvar::engine::inbox {

// "send {path} to the Recycle Bin: {cause}".
base::Error trash_error(const std::filesystem::path& path, const base::Error& cause);

// The track is forgotten only once its file went; its path then stays off
// later scans.
base::Result<void> delete_unreadable_file(const std::optional<std::filesystem::path>& db, std::int64_t track_id,
                                          const std::filesystem::path& path);

// Lowers the file-move count the starter raised, then tells the Inbox.
void delete_unreadable_thread_body(std::filesystem::path path, std::int64_t track_id,
                                   std::optional<std::filesystem::path> db);

}  // namespace tolvar::engine::inbox
