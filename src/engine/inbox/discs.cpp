#include "engine/inbox/discs.h"

#include <fmt/format.h>

namespace tolvar::engine::inbox {

namespace {

std::optional<std::uint64_t> disc_number(const meta::todo::SnapshotTrack& track) {
  if (!track.disc_no || *track.disc_no < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*track.disc_no);
}

}  // namespace

std::vector<meta::todo::DiscGroup> album_disc_groups(const meta::todo::SnapshotAlbum& album) {
  std::vector<meta::todo::DiscEntry> entries;
  entries.reserve(album.tracks.size());
  for (const auto& track : album.tracks) entries.push_back({disc_number(track), track.disc_subtitle});
  return meta::todo::disc_groups(entries);
}

bool album_split_into_discs(const meta::todo::SnapshotAlbum& album) {
  if (album.tracks.empty()) return false;
  const auto groups = album_disc_groups(album);
  return !groups.empty() && groups.front().number != 0;
}

std::uint64_t disc_to_compare(const meta::todo::SnapshotAlbum& album, const meta::todo::SnapshotTrack& track) {
  return album_split_into_discs(album) ? disc_number(track).value_or(1) : 0;
}

std::string disc_label(const meta::todo::DiscGroup& group) {
  if (group.number == 0) return {};
  if (!group.title) return fmt::format("Disc {}", group.number);
  return fmt::format("Disc {} · {}", group.number, *group.title);
}

}  // namespace tolvar::engine::inbox
