#pragma once
// The tag form's songs as a tree of albums, their discs and their tracks:
// grouping and order, the lines the editor shows, the heading of the picked
// node, and stepping through the tree. Pure functions of the rows given.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar::engine::tags {

// One song as the tree sees it.
struct TreeRow {
  std::optional<std::int64_t> disc;
  std::optional<std::int64_t> track_no;
  std::string title;
  std::string album;
  std::string album_key;
  std::string album_artist;
  std::string artist;
  std::vector<std::string> genres;
  std::int64_t id = 0;
};

// A node of the tree: an album, one of its discs, or a track.
struct TreeKey {
  enum class Kind : std::uint8_t { Album, Disc, Track };
  Kind kind = Kind::Album;
  std::string album;
  std::int64_t disc = 0;
  std::int64_t track = 0;

  static TreeKey album_key(std::string key) { return {Kind::Album, std::move(key), 0, 0}; }
  static TreeKey disc_key(std::string key, std::int64_t disc) { return {Kind::Disc, std::move(key), disc, 0}; }
  static TreeKey track_key(std::int64_t id) { return {Kind::Track, {}, 0, id}; }

  // "a:{key}", "c:{disc}:{key}", "t:{id}"; none for any other text.
  static std::optional<TreeKey> parse(std::string_view text);
  std::string text() const;

  friend bool operator==(const TreeKey&, const TreeKey&) = default;
  friend auto operator<=>(const TreeKey&, const TreeKey&) = default;
};

// The disc a row sits on: its disc tag when at least 1, else 1.
std::int64_t tree_disc(const TreeRow& row);

struct DiscGroup {
  std::int64_t number = 1;
  // Indexes into the rows given, in track order.
  std::vector<std::size_t> rows;
};
struct AlbumGroup {
  std::string key;
  std::string title;
  std::string album_artist;
  std::vector<DiscGroup> discs;
};

// Albums by lower-cased title then key; discs ascending; tracks by number
// (unnumbered last), then lower-cased title, stable.
std::vector<AlbumGroup> tree_nodes(const std::vector<TreeRow>& rows);

// The ids of the songs a node stands for, in tree order.
std::vector<std::int64_t> ids_under(const std::vector<TreeRow>& rows, const TreeKey& key);

std::vector<std::string> top_two_genres(const std::vector<const TreeRow*>& rows);

struct TreeNode {
  std::string title;
  std::string sub;
  std::string no;
  std::string genre;
  TreeKey key;
  std::int32_t kind = 0;
  bool no_genre = false;
  bool unsaved = false;
  bool open = false;
  bool picked = false;
  bool last = false;
  bool parent_last = false;
  bool kids = false;
};

// Show mode: 0 everything, 1 what has a song without genres, 2 what has unsaved edits.
std::vector<TreeNode> tree_view(const std::vector<TreeRow>& listed, const std::set<TreeKey>& open,
                                const std::optional<TreeKey>& picked, std::uint8_t show,
                                const std::set<std::int64_t>& unsaved);

struct LevelInfo {
  std::string crumb;
  std::string level;
  std::string level_title;
  std::string level_sub;
  friend bool operator==(const LevelInfo&, const LevelInfo&) = default;
};
std::optional<LevelInfo> level_info(const std::vector<TreeRow>& all, const TreeKey& picked);

// The key `delta` places away among the keys of the picked key's level; no wrap-around.
std::optional<TreeKey> step_target(const std::vector<TreeRow>& all, const TreeKey& picked, std::int32_t delta);

// The keys from the album down to `key`.
std::vector<TreeKey> key_path(const std::vector<TreeRow>& all, const TreeKey& key);

}  // namespace tolvar::engine::tags
