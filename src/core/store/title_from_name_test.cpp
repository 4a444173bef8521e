#include "core/store/title_from_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvar::core::store {
namespace {

TEST(TitleFromFilename, DropsTheExtensionAndALeadingTrackNumber) {
  struct Case {
    std::string path;
    std::optional<std::string> title;
  } cases[] = {
      {"01 - Song.flac", "Song"},
      {"1-05 Song.mp3", "Song"},
      {"1.05_Song.ogg", "Song"},
      {"05Song.mp3", "05Song"},
      {"1234 Song.mp3", "1234 Song"},  // four digits aren't a track number
      {"01.mp3", "01"},
      {"1-05.mp3", "1-05"},
      {"01 - .mp3", "01 -"},
      {"Song.mp3", "Song"},
      {"1-Song.mp3", "Song"},
      {".mp3", ".mp3"},
      {"Song", "Song"},
      {"Song.Live.mp3", "Song.Live"},
      {"/music/Band/Album/07 Song.flac", "Song"},
      {"/music/Band/Album/07 Song.flac/", "Song"},
      {"/music/Band/Album/./07 Song.flac/.", "Song"},
      {"\u00a007 Song\u3000.flac", "Song"},  // white space beyond ASCII is trimmed too
      {"07 Caf\xff.flac", "Caf\uFFFD"},      // a byte that isn't UTF-8 reads as U+FFFD
      {"", std::nullopt},
      {"/", std::nullopt},
      {"/music/..", std::nullopt},
      {"   .flac", std::nullopt},  // a blank name
  };
  for (const auto& c : cases) EXPECT_EQ(title_from_filename(c.path), c.title) << c.path;
}

}  // namespace
}  // namespace tolvar::core::store
