#pragma once
// The album and song panels of the Library screen: the album's subtitle and
// numbered rows with disc heads, the ticking of rows, and where the open song
// sits among its neighbours.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/library/shelf.h"

namespace tolvar::engine::library {

// ---- album panel

// Year, genre and the extra text (the album's length), those present,
// joined by " · ".
std::string album_subtitle(const ShelfAlbum& album, const std::optional<std::string>& extra);
// "{title} · {artist}", or the title alone without an artist.
std::string album_label(const ShelfAlbum& album);

struct SongRowInput {
  std::optional<std::int64_t> track_no;
  std::optional<std::int64_t> disc_no;
  std::optional<std::string> disc_subtitle;
};

struct SongRow {
  // At least two digits: "07".
  std::string number;
  // "Disc 2" or "Disc 2 · Live" on the first row of each disc of a
  // multi-disc album; empty elsewhere.
  std::string disc_head;
  friend bool operator==(const SongRow&, const SongRow&) = default;
};

std::vector<SongRow> album_song_rows(const std::vector<SongRowInput>& songs, bool numbered);

// The trimmed `a` when it isn't blank and differs from the trimmed `b`.
std::optional<std::string> differing_text(std::string_view a, std::string_view b);

// The track ids of the song indices, skipping indices without one.
std::vector<std::int64_t> map_collect(const std::vector<std::uint64_t>& indices, const std::vector<std::int64_t>& ids);

using RowSelection = std::set<std::size_t>;

// A click on a row: shift selects a range from the anchor (ctrl keeps what
// was ticked), a plain click toggles the row. False when out of range.
bool pick_row(RowSelection& selection, std::optional<std::size_t>& anchor, std::optional<std::size_t> current,
              std::size_t rows, std::size_t clicked, bool shift, bool ctrl);

// ---- song panel

using LayoutPoint = std::array<float, 3>;

struct Neighbour {
  std::size_t index = 0;
  float distance = 0;
  friend bool operator==(const Neighbour&, const Neighbour&) = default;
};

// At most k songs nearest to the song, nearest first; equal distances in
// index order, a NaN distance last.
std::vector<Neighbour> nearest_songs(const std::vector<LayoutPoint>& points, std::size_t count, std::size_t song,
                                     std::size_t k);
// The nearest of the 40 nearest songs not in `leave_out`.
std::optional<std::size_t> nearest_outside(const std::vector<LayoutPoint>& points, std::size_t count, std::size_t song,
                                           const std::vector<std::uint64_t>& leave_out);

// "a", "a and b", "a, b and c".
std::string join_names(const std::vector<std::string>& names);
std::string place_sentence(const std::optional<std::string>& place, const std::optional<std::string>& album);

// (label, names) per source, as the song's details give them.
using TagGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;
std::string words_sentence(const TagGroups& groups, const std::optional<std::string>& place,
                           const std::optional<std::string>& album);

}  // namespace tolvar::engine::library
