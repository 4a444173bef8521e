#pragma once
// Descriptive values the tag writer derives from a song's text tags and
// detail fields: its top genres, decade, artist country, styles and moods.
// Sources weigh their tags on scales of their own, so every choice first puts
// each source on the scale of its own largest weight.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/records.h"

namespace tolvar::meta::tags {

// One of the song's text tags, as the library shows them.
using TextTagRow = core::store::TextTag;
// One of the song's detail fields; `field` is the lower-case key.
using FieldRow = core::store::TrackField;

// Each row's weight over the largest weight among the rows of its source
// (exact text); 0 where that largest weight is not above 0, and for a weight
// that is no number.
std::vector<double> source_shares(const std::vector<TextTagRow>& tags);

// The display names of the `limit` strongest genres, grouped by genre key.
std::vector<std::string> top_genres(const std::vector<TextTagRow>& tags, std::size_t limit);

// The same scheme over the rows the filter lets through, grouped by name
// without regard to ASCII letter case; sources are scaled over every row.
std::vector<std::string> top_values(const std::vector<TextTagRow>& tags,
                                    const std::function<bool(const TextTagRow&)>& filter, std::size_t limit);

// "genre", "style", "tag" or "mood", trimmed, in any ASCII letter case.
bool is_genre_like_kind(std::string_view kind);

// The country's name for a two-letter code we know; anything else as given,
// trimmed.
std::string country_name(std::string_view text);

struct DerivedFields {
  std::optional<std::string> decade;
  std::optional<std::string> country;
  std::vector<std::string> styles;
  std::vector<std::string> moods;
  friend bool operator==(const DerivedFields&, const DerivedFields&) = default;
};

// From the fields kept for writing and the song's text tags.
DerivedFields derived_fields(const std::vector<FieldRow>& kept, const std::vector<TextTagRow>& tags);

}  // namespace tolvar::meta::tags
