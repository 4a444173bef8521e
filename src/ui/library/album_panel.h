#pragma once
// The Library screen's album and song panels: one album of the shelf with
// its songs' numbers, disc heads, lengths and ratings, and one song with its
// plays, tags, format and nearest songs. The shelf lock is held only to copy
// what a panel needs; the library is read with no lock held.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "engine/tags/album_rating.h"
#include "ui/library/shelf_state.h"

namespace tolvar::ui {

struct Areas;

struct PanelRow {
  std::size_t row = 0;
  std::uint64_t idx = 0;
  std::string n;
  std::string disc_head;
  std::string title;
  std::string second;
  std::string dur;
  std::uint32_t rating = 0;
  bool picked = false;
  bool dim = false;
};

struct AlbumPanel {
  std::uint64_t gen = 0;
  std::uint64_t pos = 0;
  std::string title;
  std::string orig;
  std::string artist;
  std::string meta;
  std::string cover_key;
  bool merged = false;
  std::string fix_label;
  bool few = false;
  bool checked = false;
  std::vector<PanelRow> tracks;
  engine::tags::AlbumRatingView rating;
  std::string error;
};

nlohmann::ordered_json album_panel_json(const AlbumPanel& panel);

// The second line under a song's title: empty without a differing other
// title; else the main title for style 1, the other title for 0 and 2.
std::string second_title_line(std::uint8_t style, const std::string& main, const std::optional<std::string>& second);

// "m:ss" below an hour, "h:mm:ss" from an hour on; none below a second.
std::optional<std::string> album_length_text(std::uint64_t seconds);

// Opens the album and reads its panel; "stale" when the shelf moved on.
base::Result<AlbumPanel> read_album_panel(Areas& areas, std::uint64_t gen, std::uint64_t pos);

// A copy of the album and its songs' track ids.
base::Result<std::pair<ShelfAlbum, std::vector<std::int64_t>>> library_album_rows(Areas& areas, std::uint64_t gen,
                                                                                 std::uint64_t pos);

// The song panel of one row of the album.
base::Result<nlohmann::ordered_json> library_open_track(Areas& areas, std::uint64_t gen, std::uint64_t pos,
                                                        std::uint64_t row);

}  // namespace tolvar::ui
