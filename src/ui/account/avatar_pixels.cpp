#include "ui/account/avatar_pixels.h"

#include "base/desktop_dirs.h"
#include "base/env.h"
#include "meta/covers/album_cover.h"

namespace tolvar::ui {

std::optional<meta::covers::Pixels> avatar_pixels_in(const std::filesystem::path& data_folder) {
  const auto bytes = meta::covers::read_picture_file(data_folder / "avatar.png");
  if (!bytes) return std::nullopt;
  auto pixels = meta::covers::decode_image(meta::covers::byte_span(*bytes));
  if (!pixels) return std::nullopt;
  return std::move(*pixels);
}

std::optional<meta::covers::Pixels> avatar_pixels() {
  const auto data = base::data_folder(base::process_env());
  if (!data) return std::nullopt;
  return avatar_pixels_in(*data);
}

}  // namespace tolvar::ui
