#include "synthetic_library.h"

#include <array>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace tolvar::bench {

std::size_t make_synthetic_library(const std::filesystem::path& root, std::size_t files) {
  constexpr std::array<const char*, 4> kExtensions = {"flac", "mp3", "m4a", "ogg"};
  constexpr std::size_t kSongsPerAlbum = 12, kAlbumsPerArtist = 5;
  std::size_t written = 0;
  for (std::size_t i = 0; written < files; ++i) {
    const std::size_t album = i / kSongsPerAlbum, artist = album / kAlbumsPerArtist;
    const auto folder = root / fmt::format("Artist {:04}", artist) / fmt::format("Album {:05}", album);
    if (i % kSongsPerAlbum == 0) std::filesystem::create_directories(folder);
    const auto name = fmt::format("{:02} Song {}.{}", i % kSongsPerAlbum + 1, i, kExtensions[i % kExtensions.size()]);
    std::ofstream(folder / name, std::ios::binary) << fmt::format("not really audio {}\n", i);
    if (i % kSongsPerAlbum == 0) std::ofstream(folder / "cover.jpg") << "jpeg";
    ++written;
  }
  return written;
}

}  // namespace tolvar::bench
