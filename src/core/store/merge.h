#pragma once
// Album merges: which album a track's album was merged into, settled once per
// change into album_merge_flat so any query resolves it with one join.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {

class Store;

// One row of album_merge.
struct AlbumMerge {
  std::string from_key;
  std::string into_key;
  std::string title;
  std::optional<std::string> album_artist;
  std::optional<std::string> art_key;
  std::int64_t at = 0;
  friend bool operator==(const AlbumMerge&, const AlbumMerge&) = default;
};

// One row of album_merge_flat: what a source album shows, chains followed.
struct FlatMerge {
  std::string from_key;
  std::string title;
  std::optional<std::string> album_artist;
  std::optional<std::string> art_key;
  friend bool operator==(const FlatMerge&, const FlatMerge&) = default;
};

using MergeMap = std::unordered_map<std::string, AlbumMerge>;

// The album's text key: "artist|title", space-trimmed, ASCII lower-cased,
// exactly as the SQL of merge_join computes it over a row.
std::string text_key(const std::optional<std::string>& album_artist, const std::optional<std::string>& artist,
                     std::string_view album);

// "LEFT JOIN album_merge_flat am ON am.from_key = …" over the tracks alias.
std::string merge_join(std::string_view alias);

// The rows by from_key, renames left out and every cycle broken by dropping
// its newest merge.
MergeMap merge_map(std::vector<AlbumMerge> rows);

// The end of the key's chain (at most 8 steps on), or none when not merged.
const AlbumMerge* resolve_merge(const MergeMap& map, const std::string& key);

// Rebuilds album_merge_flat from album_merge.
base::Result<void> refresh_flat(Store& store);

}  // namespace tolvar::core::store
