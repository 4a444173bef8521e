#include "ui/shell/picture_data_url.h"

#include "meta/covers/image_codec.h"
#include "ui/shell/base64.h"

namespace tolvar::ui {

std::optional<std::string> jpeg_data_url(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                                         std::uint32_t longest_side) {
  const std::uint64_t need = std::uint64_t{width} * height * 4;
  if (rgba.size() < need) return std::nullopt;
  meta::covers::Pixels picture{width, height, std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(need))};
  picture = meta::covers::shrink_within(std::move(picture), longest_side);
  auto jpeg = meta::covers::encode_jpeg_rgba(picture.rgba, picture.width, picture.height, 85);
  if (!jpeg) return std::nullopt;
  return "data:image/jpeg;base64," + encode_base64(*jpeg);
}

}  // namespace tolvar::ui
