#pragma once
// What the song panel shows that the shelf doesn't hold: plays, popularity
// percentile, each source's tags and the file format; and three side reads
// of merges and ratings. Every read degrades to a neutral answer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/store/merge.h"
#include "engine/library/panels.h"

namespace tolvar::engine::library {

struct TrackPanelDetails {
  // Share (0 to 100) of songs with a popularity figure at most this song's.
  std::optional<std::uint32_t> percentile;
  // (label, up to 8 lower-cased names) per source, in source order.
  TagGroups tag_groups;
  std::int64_t plays = 0;
  friend bool operator==(const TrackPanelDetails&, const TrackPanelDetails&) = default;
};

// None only when the store can't be opened.
std::optional<TrackPanelDetails> track_panel_details(const std::filesystem::path& db_path, std::int64_t track_id);

// "MP3", "FLAC · 24-bit" (read from the file's first 42 bytes), "FLAC", or
// "—" without an extension.
std::string file_format_label(const std::filesystem::path& path);

bool tracks_in_merged_album(const std::optional<std::filesystem::path>& db_path, const std::vector<std::int64_t>& ids);
std::vector<core::store::AlbumMerge> album_merges_of_tracks(const std::optional<std::filesystem::path>& db_path,
                                                            const std::vector<std::int64_t>& ids);
std::unordered_map<std::int64_t, std::uint8_t> read_track_ratings(const std::optional<std::filesystem::path>& db_path);

}  // namespace tolvar::engine::library
