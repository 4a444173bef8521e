#include "engine/tags/lyrics.h"

namespace tolvar::engine::tags {

std::expected<std::vector<LyricsVersion>, std::string> lyrics_versions(std::int64_t) {
  return std::vector<LyricsVersion>{};
}

}  // namespace tolvar::engine::tags
