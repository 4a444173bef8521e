#pragma once
// The genre tree every screen that groups albums by genre shows: rows in
// depth-first order, each unfolded genre followed by its children, and the
// length text of a song.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/library/shelf.h"
#include "engine/library/shelf_view.h"

namespace tolvar::ui {

struct GenreRow {
  std::string text;
  std::uint64_t count = 0;
  std::uint32_t depth = 0;
  // 0 no deeper genres, 1 unfolded, 2 folded.
  std::uint8_t caret = 0;
  bool on = false;
  friend bool operator==(const GenreRow&, const GenreRow&) = default;
};

using GenrePath = std::vector<std::string>;

// Appends a row and its path for each child genre of `parent` (the albums
// whose genre path is longer than `depth` and begins with it), most albums
// first, then by the name's sort key; walks into each unfolded child before
// its next sibling.
void genre_tree_walk(const std::vector<engine::library::ShelfAlbum>& albums, const std::set<GenrePath>& unfolded,
                     const engine::library::GenreFilter& pick, const GenrePath& parent, std::uint32_t depth,
                     std::vector<GenreRow>& rows, std::vector<GenrePath>& paths);

// "m:ss" of the length rounded to the nearest second (the minutes uncapped:
// "75:03"), or "—" for none, zero or less.
std::string length_text(std::optional<double> seconds);

}  // namespace tolvar::ui
