#pragma once
// The journal of file moves. Moving a song's file is two changes that can't
// be made atomic together: the file on disk and the track's path in the
// library. A row in `file_ops` names the track, the source and the
// destination before the file leaves; the track is pointed at the
// destination once the file is there; the row is closed when the source is
// gone. A row left open by a killed process is finished or rolled back by
// replay_moves at the next start, judging only from which files exist and
// where the library points.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/error.h"
#include "meta/organize/organized_paths.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::organize {

// A file's size and modification time (whole seconds since the epoch, 0
// before it), as the library stores them for a track.
struct FileStat {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  friend bool operator==(const FileStat&, const FileStat&) = default;
};

// Following symbolic links.
base::Result<FileStat> file_stat(const std::filesystem::path& path);

// Moves a track's file under a journal row and points the track at the new
// place; the source must lie under `allowed` and nothing may be at the
// destination. Companions follow and emptied folders are tidied away. The
// companions carried.
base::Result<std::vector<std::filesystem::path>> move_track_file(core::store::Store& store, std::int64_t track_id,
                                                                 const std::filesystem::path& source,
                                                                 const std::filesystem::path& destination,
                                                                 const std::filesystem::path& allowed);

// How removals wait between attempts; tests pass their own.
using RetryWait = std::function<void(std::chrono::milliseconds)>;

// Ends a staged copy into the Library: removes the source and closes the
// row. False, with the row left for the next replay, when the source is
// still there (another program holding it, say).
bool close_move(core::store::Store& store, std::int64_t row_id, const std::filesystem::path& source,
                const RetryWait& wait = {});

// Up to five attempts, after waits of 0, 50, 100, 200 and 400 ms. True when
// the file is gone afterwards, removed or vanished.
bool remove_file_retrying(const std::filesystem::path& path, const RetryWait& wait = {});

// Finishes or rolls back every move left in the journal; the number of rows
// closed. Runs under an allowed-write scope, so "Write into files" being
// off doesn't stop it (Hands-off still does).
base::Result<std::uint64_t> replay_moves(core::store::Store& store, const RetryWait& wait = {});

// A To Do fix's move of a song within the Inbox, without a journal row and
// never into the Library. The companions carried.
base::Result<std::vector<std::filesystem::path>> move_in_inbox(core::store::Store& store, std::int64_t track_id,
                                                               const std::filesystem::path& source,
                                                               const std::filesystem::path& destination,
                                                               const LibraryFolders& folders);

}  // namespace tolvar::meta::organize
