#pragma once
// The lower-cased normal forms the library's stored paths are matched by
// (the file code's own containment test is base::path_inside).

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

// The file below `base` whose path, lower-cased, is `relative`: recovers the
// real letter case of a file known only by its lower-cased key.
std::optional<std::filesystem::path> find_real_path(const std::filesystem::path& base, std::string_view relative);

}  // namespace tolvar::core::store
