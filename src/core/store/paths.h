#pragma once
// The one test of whether a path lies in a folder, and the normal forms it
// compares.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar::core::store {

// Backslashes made slashes, lower-cased, trailing slashes dropped, one added:
// "/Music/Rock//" gives "/music/rock/"; "" and "/" give "/".
std::string folder_prefix(std::string_view folder);
// Backslashes made slashes, lower-cased.
std::string normalised_path(std::string_view path);

// True when the path lies inside the folder (not the folder itself).
bool is_under(std::string_view path, std::string_view folder);

// The file below `base` whose path, lower-cased, is `relative`: recovers the
// real letter case of a file known only by its lower-cased key.
std::optional<std::filesystem::path> find_real_path(const std::filesystem::path& base, std::string_view relative);

}  // namespace tolvar::core::store
