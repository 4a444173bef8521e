#pragma once
// Putting one song's file at its place in the Library so that the track
// never points at a half-written file: the file is copied under a working
// name beside its destination, its names and tags are written into the copy
// and checked, the move is journaled, the copy takes the destination's name
// and only then does the track point at it. Removing the source is the
// caller's last step (close_move), once the new file is in place.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/store/records.h"
#include "meta/organize/duplicates.h"
#include "meta/organize/organized_paths.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::organize {

struct StagedFile {
  // The journal row of the move, left open for close_move.
  std::int64_t row_id = 0;
  // Why the names or tags couldn't be written: the file was filed as it was.
  std::optional<std::string> note;
};

// The song's length in seconds as its audio properties say; "read {}"
// when it can't be read.
base::Result<double> file_duration(const std::filesystem::path& path);

// Stages `source` into `destination` (which must be free) and points the
// track at it. With `write`, the names (and for an identified song its tags
// and stored fields) go into the copy first. On an error the source, the
// destination and the track are as they were.
base::Result<StagedFile> stage_into_library(core::store::Store& store, std::int64_t track_id,
                                            const std::filesystem::path& source,
                                            const std::filesystem::path& destination, const TrackIdentity& names,
                                            const std::vector<core::store::TextTag>& text_tags, bool write);

struct Filed {
  std::filesystem::path path;
  // Companions and side files carried along.
  std::vector<std::filesystem::path> carried;
  std::optional<std::string> names_unwritten;
  bool source_gone = false;
  friend bool operator==(const Filed&, const Filed&) = default;
};

using FileOneOutcome = std::variant<Filed, Parked>;

// Files one Inbox song at its organised place, or parks it in the Inbox's
// Duplicates folder when the Library already holds it. On an error the
// Inbox file stays.
base::Result<FileOneOutcome> file_one_track(core::store::Store& store, std::int64_t track_id,
                                            const std::filesystem::path& current, const LibraryFolders& folders,
                                            const TrackIdentity& names, bool write);

}  // namespace tolvar::meta::organize
