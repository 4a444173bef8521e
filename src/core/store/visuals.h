#pragma once
// Checks on what an album's record visuals may hold.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolvar::core::store {

class Store;

// The largest look text kept, in bytes.
inline constexpr std::size_t kMaxLookBytes = 32768;

// A look must be a JSON object with an integer version "v", no longer than
// kMaxLookBytes.
base::Result<void> check_look(Store& store, std::string_view look);

// front, back, inside, insert, vinyl, spine, lpA, lpB and disc1 to disc99.
bool is_visual_slot(std::string_view slot);

// "x,y,w,h" as four floats; anything else is no crop.
std::optional<std::array<float, 4>> parse_crop(const std::optional<std::string>& text);

}  // namespace tolvar::core::store
