#pragma once
// The title shown for a song that has none from identification or its tags.

#include <filesystem>
#include <optional>
#include <string>

namespace tolvar::core::store {

// The file name without its extension and without a leading track number
// (with an optional disc number before it): "1-05 Song.mp3" gives "Song".
// None for a path without a file name or a blank name.
std::optional<std::string> title_from_filename(const std::filesystem::path& path);

}  // namespace tolvar::core::store
