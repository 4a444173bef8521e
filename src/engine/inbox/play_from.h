#pragma once
// Playing an album from the song the user chose: the chosen song and those
// after it, turned into places in the player's list of playable songs.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tolvar::engine::inbox {

// The chosen song (the album's first when it isn't there) and the songs
// after it; none for an album without songs.
template <class Song>
std::optional<std::pair<Song, std::vector<Song>>> split_at_chosen(const std::vector<Song>& album, const Song& chosen) {
  if (album.empty()) return std::nullopt;
  auto at = std::find(album.begin(), album.end(), chosen);
  if (at == album.end()) at = album.begin();
  return std::make_pair(*at, std::vector<Song>(at + 1, album.end()));
}

// The start place and the places that follow it, in album order; songs the
// list lacks are skipped. None when no song of the split is playable.
template <class Song>
std::optional<std::pair<std::size_t, std::vector<std::size_t>>> play_positions(
    const std::pair<Song, std::vector<Song>>& split, const std::vector<Song>& playable) {
  auto place = [&](const Song& s) -> std::optional<std::size_t> {
    auto it = std::find(playable.begin(), playable.end(), s);
    if (it == playable.end()) return std::nullopt;
    return static_cast<std::size_t>(it - playable.begin());
  };
  std::optional<std::size_t> start = place(split.first);
  std::size_t next = 0;
  for (; !start && next < split.second.size(); ++next) start = place(split.second[next]);
  if (!start) return std::nullopt;
  std::vector<std::size_t> queue;
  for (; next < split.second.size(); ++next) {
    if (auto p = place(split.second[next])) queue.push_back(*p);
  }
  return std::make_pair(*start, std::move(queue));
}

}  // namespace tolvar::engine::inbox
