#pragma once
// File-system tools for moving the Inbox, the Library or the music folder
// elsewhere, keeping to the program's rules: protected folders and the
// caller's nested roots are never entered, symbolic links never followed,
// and half-finished copies (".tolvar-part") are never listed. None of them
// fails as a whole: unreadable folders and entries are passed over.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvar::core::settings {

using FileSize = std::pair<std::filesystem::path, std::uint64_t>;

struct FolderWalk {
  std::vector<FileSize> files;                  // by path, then size
  std::vector<std::filesystem::path> skipped;   // folders not entered, by path
};

struct MovePlan {
  std::optional<std::uint64_t> free_space;
  std::vector<std::filesystem::path> skipped;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t needed_bytes = 0;  // 0 on one drive, else the total and a thousand million spare
  std::uint64_t long_paths = 0;    // destinations longer than 260 UTF-16 units
  bool same_drive = false;
};

inline constexpr std::string_view kHalfCopyExtension = "tolvar-part";

// A file name ending in ".tolvar-part" (case counts; ".tolvar-part" alone isn't one).
bool is_half_copy(const std::filesystem::path& path);

FolderWalk walk_folder(const std::filesystem::path& root, const std::vector<std::filesystem::path>& nested);
std::vector<FileSize> list_files(const std::filesystem::path& root);
// What moving `from` to `to` would carry, and whether it fits. Changes nothing.
MovePlan estimate_move(const std::filesystem::path& from, const std::filesystem::path& to,
                       const std::vector<std::filesystem::path>& nested);
// Removes the half copies under the root where the write guard allows it;
// the number removed.
std::uint64_t sweep_half_copies(const std::filesystem::path& root, const std::vector<std::filesystem::path>& nested);

// The path's text with "\" for every separator, no trailing one, lower-cased
// (full Unicode): letter case and separator kind don't tell folders apart.
std::string path_key(const std::filesystem::path& path);
// `a` is the folder `b` or lies inside it.
bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b);

// The text's length in UTF-16 code units.
std::size_t utf16_length(std::string_view text);

}  // namespace tolvar::core::settings
