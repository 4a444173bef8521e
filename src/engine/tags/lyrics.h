#pragma once
// Other versions of a song's lyrics, for the player's version picker.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tolvar::engine::tags {

struct LyricsVersion {
  std::string title;
  std::string artist;
  // What the player shows for the version and names when one is picked.
  std::string about;
  // The lyrics, time-stamped when synced.
  std::string words;
  // 0 when unknown.
  double duration_s = 0;
  bool synced = false;
  friend bool operator==(const LyricsVersion&, const LyricsVersion&) = default;
};

// The versions the lyrics service offers for the song, or a text telling the
// user why there are none. Lyrics lookups aren't there yet: no versions.
std::expected<std::vector<LyricsVersion>, std::string> lyrics_versions(std::int64_t track_id);

}  // namespace tolvar::engine::tags
