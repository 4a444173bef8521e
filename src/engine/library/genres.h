#pragma once
// Genres of the shelf: each song's genres with their weights, the genre tree
// built once from the genre list carried in the program, and the chips.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine::library {

struct ShelfAlbum;

// Per track: (genre name, weight) in database row order.
using SongGenres = std::unordered_map<std::int64_t, std::vector<std::pair<std::string, double>>>;

// The user's genres (every level) replace the fetched ones; fetched are the
// release-group genres of MusicBrainz (weight + 1000) and Discogs that the
// user hasn't hidden. Never fails: a failed read gives what was read.
SongGenres read_song_genres(core::store::Store& store);

struct GenreTree {
  std::vector<std::string> names;
  std::vector<std::optional<std::size_t>> parents;
  // genre_tree_key of a name to its node.
  std::unordered_map<std::string, std::size_t> index;
};

// "Rock & Roll", "rock and roll" and "Rock 'n' Roll" all give "rockandroll".
std::string genre_tree_key(std::string_view name);

// The tree of a genre list document; an empty tree when the document is
// malformed (bad JSON, a missing id or name, a repeated key, trailing text).
GenreTree parse_genre_tree(std::string_view json);

// The tree of the list carried in the program, built once per process.
const GenreTree& load_genre_tree();

// The genre's path in the tree, root first, names capitalised; the name as
// passed in ends the path unless it was one of the aliased catalogue names.
std::vector<std::string> genre_path_in(const GenreTree& tree, std::string_view name);
std::vector<std::string> genre_path(std::string_view name);

// "All", then the four genres with the most albums.
std::vector<std::string> shelf_genre_chips(const std::vector<ShelfAlbum>& albums);

}  // namespace tolvar::engine::library
