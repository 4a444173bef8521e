#pragma once
// An album's picture as bytes only, for screens that don't care where it
// came from.

#include <optional>
#include <string>
#include <vector>

namespace tolvar::ui {

// The bytes of the album's picture (engine::library::album_cover_image with
// the same arguments), or none.
std::optional<std::string> album_visual_lookup(const std::optional<std::string>& file,
                                               const std::vector<std::string>& candidates);

}  // namespace tolvar::ui
