#pragma once
// Saving and filing: Inbox songs whose names the user has checked are moved
// to their organised place in the Library; Library songs that a Rescan or
// Reprocess gave better names are refiled so their folders and file names
// follow.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "meta/organize/organized_paths.h"
#include "meta/todo/todo_settings.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::organize {

enum class TodoRule { automatic, manual, off };

// The To Do preferences a save-and-file job runs with.
struct FilingOptions {
  bool write_files = true;
  bool upload = true;
  TodoRule duplicates_rule = TodoRule::manual;
  TodoRule numbering_rule = TodoRule::manual;
  // "01", "1" or "1/12"; anything else is unset.
  std::string numbering;
};

// The filing preferences the user's To Do settings give.
FilingOptions filing_options(const todo::TodoSettings& settings);

// The track-number style the tag writer applies for these options: none
// unless numbering is automatic.
std::uint8_t numbering_style_for(const FilingOptions& options);

struct FilingReport {
  std::vector<std::pair<std::int64_t, std::filesystem::path>> filed;
  std::vector<std::int64_t> parked;
  std::vector<std::pair<std::int64_t, std::filesystem::path>> already_in_library;
  std::vector<std::pair<std::int64_t, std::string>> not_filed;
  std::vector<std::pair<std::int64_t, std::filesystem::path>> source_left;
  std::vector<std::pair<std::int64_t, std::string>> names_unwritten;
};

// Files each Inbox song, in order, or says why not. A failed database read
// while checking a song ends the job (songs filed before stay filed).
base::Result<FilingReport> file_into_library(core::store::Store& store, std::span<const std::int64_t> track_ids,
                                             const LibraryFolders& folders, const FilingOptions& options);

struct NotMoved {
  friend bool operator==(const NotMoved&, const NotMoved&) = default;
};
struct DuplicateOf {
  std::filesystem::path library_copy;
  friend bool operator==(const DuplicateOf&, const DuplicateOf&) = default;
};
struct Moved {
  std::filesystem::path path;
  std::vector<std::filesystem::path> carried;
  bool old_gone = false;
  friend bool operator==(const Moved&, const Moved&) = default;
};
using RefileOutcome = std::variant<NotMoved, DuplicateOf, Moved, base::Error>;

// Moves a Library song to the place its current names ask for; leaves it
// when it is there already (letter case and a free-name number aside) or
// when the Library holds another copy of it.
RefileOutcome refile(core::store::Store& store, std::int64_t track_id, const std::filesystem::path& current,
                     const LibraryFolders& folders);

}  // namespace tolvar::meta::organize
