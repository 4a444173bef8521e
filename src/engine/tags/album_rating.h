#pragma once
// An album's rating as the editors and the Library screen show it, and the
// user's own album rating stored through a request connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolvar::engine::tags {

struct AlbumRatingView {
  // Empty when the album isn't known.
  std::string key;
  // Half stars, 0 to 10: the user's own rating, else the rounded mean of the
  // rated songs kept within 1 to 10, else 0.
  std::uint8_t half = 0;
  // The user set the album's own rating.
  bool manual = false;
  // "no tracks rated yet" or "auto: {} from {} {}", after "yours · " when manual.
  std::string note;
  friend bool operator==(const AlbumRatingView&, const AlbumRatingView&) = default;
};

// An empty view for an empty key or when the library can't be opened.
AlbumRatingView album_rating_view(std::string_view album_key);

// The rating of the album the song belongs to; empty without a song, when
// the library can't be opened or the song has no album key.
AlbumRatingView album_rating_of_track(std::optional<std::int64_t> track_id);

// Stores the album's own rating (clamped to 0 to 10 half stars; 0 clears it).
// "no album" for an empty key; "the library store isn't open" without a library.
base::Result<void> set_album_rating_request(std::string_view album_key, std::int64_t half);

}  // namespace tolvar::engine::tags
