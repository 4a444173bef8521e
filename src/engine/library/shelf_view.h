#pragma once
// The visible order of the shelf: the albums that pass the genre filter and
// the search words, sorted by artist, title or year. In memory only.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/library/shelf.h"

namespace tolvar::engine::library {

struct GenreFilter {
  enum class Kind { Any, Name, Path };
  Kind kind = Kind::Any;
  // Kind::Name: the album's genre must equal it.
  std::string name;
  // Kind::Path: the album's genre path must begin with it.
  std::vector<std::string> path;

  static GenreFilter any() { return {}; }
  static GenreFilter of_name(std::string n) { return {Kind::Name, std::move(n), {}}; }
  static GenreFilter of_path(std::vector<std::string> p) { return {Kind::Path, {}, std::move(p)}; }
  friend bool operator==(const GenreFilter&, const GenreFilter&) = default;
};

struct ShelfViewOptions {
  GenreFilter genre;
  std::string search;
  // 1 title, 2 year, anything else artist.
  std::int64_t sort = 0;
};

// A row of the genre tree as the screen lists it; the empty path stands for
// all genres.
struct GenreTreeRow {
  std::vector<std::string> path;
};

using OpenGenrePaths = std::set<std::vector<std::string>>;

// Each album's lower-cased search text and its sort keys, worked out once per
// shelf so a new search or sort costs no text work per album.
struct ShelfTexts {
  std::vector<std::string> album_texts;
  std::vector<std::string> title_keys;
  std::vector<std::string> artist_keys;
};
ShelfTexts shelf_texts(const std::vector<ShelfAlbum>& albums);

// The search text lower-cased and split at white space.
std::vector<std::string> search_words(std::string_view search);

// Leading characters that aren't letters or digits dropped, the rest
// lower-cased: "The Beatles" → "the beatles", "'Til" → "til".
std::string shelf_sort_key(std::string_view text);

bool shelf_matches(std::size_t position, const std::vector<ShelfAlbum>& albums, const GenreFilter& filter,
                   const std::vector<std::string>& words, const std::vector<std::string>& song_texts);

// `song_texts`: one lower-cased search text per song of the shelf's songs.
std::vector<std::size_t> shelf_order(const std::vector<ShelfAlbum>& albums, const std::vector<std::string>& song_texts,
                                     const ShelfViewOptions& options);
// The same with the texts worked out beforehand.
std::vector<std::size_t> shelf_order(const std::vector<ShelfAlbum>& albums, const ShelfTexts& texts,
                                     const std::vector<std::string>& song_texts, const ShelfViewOptions& options);

// None leaves the current filter as it is.
std::optional<GenreFilter> genre_filter_for_row(const std::vector<GenreTreeRow>& rows, std::int64_t index);
// Opens a closed row or closes an open one; false for a row that isn't there.
bool toggle_genre_path(OpenGenrePaths& open, const std::vector<GenreTreeRow>& rows, std::int64_t index);

}  // namespace tolvar::engine::library
