#pragma once
// The Library screen's shelf as it sits in memory behind the shelf lock:
// every album of the library, the visible order for the search, sort and
// genre pick, the genre tree's rows, the open album and its picked rows.
// Every function here runs with the shelf lock held and does no input or
// output; the view's JSON is built from texts made once per shelf, so a
// page of fifty thousand albums costs a few string joins.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/library/shelf.h"
#include "engine/library/shelf_view.h"
#include "ui/galaxy/genre_tree.h"
#include "ui/player/song_list.h"

namespace tolvar::ui {

inline constexpr const char* kStillLoading = "The library is still loading. Try again in a moment.";
inline constexpr const char* kNothingMatches = "Nothing matches that. Try an artist or album name.";
inline constexpr const char* kEmptyLibrary =
    "No music here yet. Scan a folder to chart it, or drop files anywhere in this window.";

using ShelfAlbum = engine::library::ShelfAlbum;
using GenrePick = engine::library::GenreFilter;

// What a cover key stands for: the album's folder and its first files.
struct CoverSource {
  std::optional<std::string> folder;
  std::vector<std::string> files;
};

struct ShelfState {
  std::optional<std::uint64_t> playing;
  std::optional<std::size_t> open_album;
  std::optional<std::size_t> picked_album;
  std::optional<std::size_t> pick_anchor;
  GenrePick genre_pick;
  std::string search;
  std::int32_t sort = 0;
  std::vector<std::string> track_texts;
  std::vector<ShelfAlbum> albums;
  std::vector<std::size_t> order;
  std::vector<GenreRow> genre_rows;
  std::vector<GenrePath> genre_row_paths;
  std::optional<std::string> refused;
  std::set<GenrePath> open_genres;
  std::unordered_map<std::uint64_t, CoverSource> cover_sources;
  std::uint64_t gen = 0;
  SharedSongList snapshot;
  std::uint64_t cover_gen = 0;
  std::set<std::size_t> picked_rows;
  bool genres_seeded = false;
  bool loaded = false;

  // Made once per shelf: each album's search text and sort keys, its cover
  // hash, and its row's JSON around the `playing` flag.
  engine::library::ShelfTexts album_texts;
  std::vector<std::uint64_t> cover_hashes;
  std::vector<std::string> row_heads;
  std::vector<std::string> row_tails;
};

// ---- building and replacing the shelf

// Puts a new shelf in place; a null snapshot keeps the one held.
void install(ShelfState& shelf, std::vector<ShelfAlbum> albums, SharedSongList snapshot);
void refuse(ShelfState& shelf, std::string text);
void refilter_shelf(ShelfState& shelf);
// New pictures: every cover key changes, and so does the generation.
void art_changed(ShelfState& shelf);

// One lower-cased search text per song of the list.
std::vector<std::string> track_search_texts(const SongList& list);

// ---- views

// The shelf view's JSON with at most `limit` albums (every visible one
// without a limit).
std::string build_shelf_view(const ShelfState& shelf, std::optional<std::uint64_t> limit);
// The rows of the visible albums from `from` on; "stale" for another gen.
base::Result<std::string> shelf_rest(ShelfState& shelf, std::optional<std::uint64_t> playing, std::uint64_t gen,
                                     std::uint64_t from);
std::string genre_rows_json(const ShelfState& shelf);

std::uint32_t album_hue(const ShelfAlbum& album);
std::uint64_t album_cover_hash(const ShelfAlbum& album);
std::string album_cover_key(const ShelfState& shelf, std::size_t pos);

// The sentence for a refusal text, and the parts of the text it doesn't say.
std::string refusal_reason(const std::string& text);
std::string refusal_details(const std::string& text);

// ---- albums and rows

base::Result<std::size_t> select_album(ShelfState& shelf, std::uint64_t gen, std::uint64_t pos);
// A copy of the album's song positions and the list they index.
base::Result<std::pair<std::vector<std::uint64_t>, SharedSongList>> album_tracks(const ShelfState& shelf,
                                                                                std::uint64_t gen, std::uint64_t pos);
// The picked rows, ascending; none when the pick is refused.
std::optional<std::vector<std::size_t>> pick_rows(ShelfState& shelf, std::size_t pos, std::size_t row, bool shift,
                                                  bool ctrl);
void clear_picked(ShelfState& shelf);
void rename_shelf_album(ShelfState& shelf, std::size_t pos, const std::string& title, const std::string& artist);
std::optional<std::size_t> album_of_track(const std::vector<ShelfAlbum>& albums, std::uint64_t track);
// Positions of the ids in the list, in the order given; ids it lacks left
// out, an id it holds twice giving its later position.
std::vector<std::uint64_t> resolve_snapshot_tracks(const SongList& list, const std::vector<std::int64_t>& ids);

// ---- search, sort and the genre tree

void pick_genre_row(ShelfState& shelf, const GenrePath& path);
void fold_genre_row(ShelfState& shelf, const GenrePath& path);

}  // namespace tolvar::ui
