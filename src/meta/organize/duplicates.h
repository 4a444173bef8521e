#pragma once
// The Inbox's Duplicates folder: an Inbox song the Library already holds is
// parked there, under the subfolders it had in the Inbox, until the user
// keeps both, swaps them or sends it to the Recycle Bin.

#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "meta/organize/organized_paths.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::organize {

inline constexpr std::string_view kDuplicatesFolder = "Duplicates";

std::filesystem::path duplicates_folder(const LibraryFolders& folders);

struct Parked {
  // The Library copy this song duplicates, as the caller found it.
  std::filesystem::path library_copy;
  // Where the song's file lies now.
  std::filesystem::path path;
  friend bool operator==(const Parked&, const Parked&) = default;
};

// Moves the song into the Duplicates folder under a journal row and points
// the track at it; a song already inside the folder stays. The folder it
// left is tidied when it holds no music any more.
base::Result<Parked> park_duplicate(core::store::Store& store, std::int64_t track_id,
                                    const std::filesystem::path& path, const std::filesystem::path& library_copy,
                                    const LibraryFolders& folders);

// Hands a parked file to the desktop's Recycle Bin.
base::Result<void> recycle_duplicate(const std::filesystem::path& path, const LibraryFolders& folders);

}  // namespace tolvar::meta::organize
