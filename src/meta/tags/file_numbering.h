#pragma once
// What a song's captured file tags say about its place on an album: numbers,
// totals and names, for comparing with the catalogue.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::tags {

struct FileNumbering {
  std::optional<std::int64_t> track_no;
  std::optional<std::int64_t> disc_no;
  std::optional<std::int64_t> track_total;
  std::optional<std::int64_t> disc_total;
  std::optional<double> length;  // seconds
  std::optional<std::string> title;
  std::optional<std::string> album;
  std::optional<std::string> artist;
  std::optional<std::string> album_artist;
  friend bool operator==(const FileNumbering&, const FileNumbering&) = default;
};

// From the song's captured tags; numbers of 0 or below count as absent, and
// unreadable tags give every tag field absent. Never fails.
FileNumbering file_numbering_tags(core::store::Store& store, std::int64_t track_id, double duration_s);

}  // namespace tolvar::meta::tags
