#pragma once
// Small pictures carried inline in a view, as "data:image/jpeg;base64,…".

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tolvar::ui {

// RGBA pixels shrunk to fit a square of `longest_side` (area averaging, only
// ever smaller), alpha dropped, JPEG at quality 85. None for a buffer
// shorter than width × height × 4 or an encoding failure.
std::optional<std::string> jpeg_data_url(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                                         std::uint32_t longest_side);

}  // namespace tolvar::ui
