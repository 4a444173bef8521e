#include "ui/settings/album_visual_lookup.h"

#include "engine/library/covers.h"

namespace tolvar::ui {

std::optional<std::string> album_visual_lookup(const std::optional<std::string>& file,
                                               const std::vector<std::string>& candidates) {
  auto image = engine::library::album_cover_image(file, candidates);
  if (!image) return std::nullopt;
  return std::move(image->bytes);
}

}  // namespace tolvar::ui
