#pragma once
// The account's profile picture, "avatar.png" in the data folder.

#include <filesystem>
#include <optional>

#include "meta/covers/image_codec.h"

namespace tolvar::ui {

// Decoded to RGBA; none when the data folder is unknown, the file is missing
// or it doesn't decode.
std::optional<meta::covers::Pixels> avatar_pixels();
std::optional<meta::covers::Pixels> avatar_pixels_in(const std::filesystem::path& data_folder);

}  // namespace tolvar::ui
