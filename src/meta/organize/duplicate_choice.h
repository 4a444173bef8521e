#pragma once
// Settling an Inbox song that the Library already holds: keep both (the
// Inbox copy is filed beside the Library's under a free name) or replace
// (the Inbox copy takes the Library copy's place; the old copy is parked in
// the Inbox's Duplicates folder, nothing deleted, and its plays, lyrics and
// edits move to the new track).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "meta/organize/filing.h"
#include "meta/organize/organized_paths.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::organize {

// The folder an Inbox file sits under: the Duplicates folder, else the
// Inbox folder.
base::Result<std::filesystem::path> inbox_root_of(const std::filesystem::path& path,
                                                  const std::filesystem::path& inbox);

// The new Library path.
base::Result<std::filesystem::path> keep_both(core::store::Store& store, std::int64_t track_id,
                                              const std::filesystem::path& path, const LibraryFolders& folders,
                                              bool write);

struct Replaced {
  std::filesystem::path library_path;
  std::filesystem::path parked_path;
  friend bool operator==(const Replaced&, const Replaced&) = default;
};
base::Result<Replaced> replace_library_copy(core::store::Store& store, std::int64_t track_id,
                                            const std::filesystem::path& path, const LibraryFolders& folders,
                                            bool write);

// The same, writing names into the files as the user's To Do settings say.
base::Result<std::filesystem::path> keep_both_writing(core::store::Store& store, std::int64_t track_id,
                                                      const std::filesystem::path& path,
                                                      const LibraryFolders& folders);
base::Result<Replaced> replace_library_copy_writing(core::store::Store& store, std::int64_t track_id,
                                                    const std::filesystem::path& path, const LibraryFolders& folders);

enum class DuplicateChoice { replace, keep_both };

struct DuplicateChoiceResult {
  std::vector<std::pair<std::int64_t, std::filesystem::path>> done;
  std::vector<std::pair<std::int64_t, std::string>> failed;
};

// One choice for a list of songs, with the To Do settings' writing,
// uploading and numbering. A failed upload-queue insert or duplicate
// linking ends the list.
base::Result<DuplicateChoiceResult> apply_duplicate_choice(core::store::Store& store,
                                                           std::span<const std::int64_t> track_ids,
                                                           const LibraryFolders& folders,
                                                           const FilingOptions& options, DuplicateChoice choice);

}  // namespace tolvar::meta::organize
