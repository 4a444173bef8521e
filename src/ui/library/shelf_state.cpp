#include "ui/library/shelf_state.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "engine/library/panels.h"
#include "ui/player/player_views.h"

namespace tolvar::ui {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

std::string json_text(const std::string& text) { return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string row_head(const ShelfAlbum& album, std::size_t pos) {
  const std::string sub = album.year ? fmt::format("{} \u00B7 {}", album.artist, *album.year) : album.artist;
  return fmt::format(R"({{"pos":{},"title":{},"artist":{},"sub":{},"year":{},"playing":)", pos,
                     json_text(album.title), json_text(album.artist), json_text(sub),
                     album.year ? std::to_string(*album.year) : std::string("null"));
}

std::string row_tail(const ShelfAlbum& album, std::uint64_t cover_hash, std::uint64_t cover_gen) {
  return fmt::format(R"(,"few":{},"checked":{},"cover_key":"{}","hue":{}}})", album.few, album.checked,
                     cover_key_text(cover_hash, cover_gen), album_hue(album));
}

void rebuild_tails(ShelfState& shelf) {
  shelf.row_tails.clear();
  shelf.row_tails.reserve(shelf.albums.size());
  for (std::size_t i = 0; i < shelf.albums.size(); ++i) {
    shelf.row_tails.push_back(row_tail(shelf.albums[i], shelf.cover_hashes[i], shelf.cover_gen));
  }
}

void rebuild_row_texts(ShelfState& shelf) {
  shelf.album_texts = engine::library::shelf_texts(shelf.albums);
  shelf.cover_hashes.clear();
  shelf.row_heads.clear();
  shelf.cover_sources.clear();
  shelf.cover_hashes.reserve(shelf.albums.size());
  shelf.row_heads.reserve(shelf.albums.size());
  for (std::size_t i = 0; i < shelf.albums.size(); ++i) {
    const auto& album = shelf.albums[i];
    const auto hash = album_cover_hash(album);
    shelf.cover_hashes.push_back(hash);
    shelf.row_heads.push_back(row_head(album, i));
    CoverSource source;
    if (album.folder) source.folder = album.folder->string();
    source.files = album.cover_paths;
    // Of albums with one hash the later wins.
    shelf.cover_sources[hash] = std::move(source);
  }
  rebuild_tails(shelf);
}

// The album that holds the playing song, when a list is held.
std::optional<std::size_t> playing_album(const ShelfState& shelf) {
  if (!shelf.playing || !shelf.snapshot) return std::nullopt;
  return album_of_track(shelf.albums, *shelf.playing);
}

void append_rows(const ShelfState& shelf, std::size_t from, std::size_t to, std::string& out) {
  const auto playing = playing_album(shelf);
  out += '[';
  for (std::size_t i = from; i < to; ++i) {
    const std::size_t pos = shelf.order[i];
    if (i != from) out += ',';
    out += shelf.row_heads[pos];
    out += playing && *playing == pos ? "true" : "false";
    out += shelf.row_tails[pos];
  }
  out += ']';
}

std::optional<GenrePath> genre_seed(const std::vector<ShelfAlbum>& albums) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& album : albums) {
    if (!album.genre_path.empty()) ++counts[album.genre_path.front()];
  }
  std::optional<GenrePath> seed;
  std::uint64_t best = 0;
  // The map walks names in byte order, so the first of equal counts wins.
  for (const auto& [name, count] : counts) {
    if (count > best) {
      best = count;
      seed = GenrePath{name};
    }
  }
  return seed;
}

void rebuild_genre_rows(ShelfState& shelf) {
  shelf.genre_rows.clear();
  shelf.genre_row_paths.clear();
  shelf.genre_rows.push_back(GenreRow{"All", shelf.albums.size(), 0, 0, shelf.genre_pick.kind == GenrePick::Kind::Any});
  shelf.genre_row_paths.emplace_back();
  genre_tree_walk(shelf.albums, shelf.open_genres, shelf.genre_pick, {}, 0, shelf.genre_rows, shelf.genre_row_paths);
}

std::vector<std::string> main_genres(const std::vector<ShelfAlbum>& albums) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& album : albums) {
    if (album.genre) ++counts[*album.genre];
  }
  std::vector<std::pair<std::string, std::uint64_t>> sorted(counts.begin(), counts.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> names{"All"};
  for (std::size_t i = 0; i < sorted.size() && i < 4; ++i) names.push_back(sorted[i].first);
  return names;
}

// Trimmed, full stops at the end dropped, lower-cased.
std::string part_key(std::string_view text) {
  auto t = base::trim_white_space(text);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  return base::to_lower_full(t);
}

std::optional<std::size_t> row_of_path(const ShelfState& shelf, const GenrePath& path) {
  for (std::size_t i = 0; i < shelf.genre_row_paths.size(); ++i) {
    if (shelf.genre_row_paths[i] == path) return i;
  }
  return std::nullopt;
}

}  // namespace

// ---- building and replacing the shelf

std::vector<std::string> track_search_texts(const SongList& list) {
  std::vector<std::string> texts;
  const std::size_t n = list.titles.size();
  texts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& second = i < list.display_paths.size() ? list.display_paths[i] : std::string();
    std::string artist;
    if (list.artists && i < list.artists->size()) {
      artist = (*list.artists)[i];
    } else {
      artist = second.substr(0, second.find('/'));
    }
    texts.push_back(base::to_lower_full(fmt::format("{} {} {}", list.titles[i], second, artist)));
  }
  return texts;
}

void install(ShelfState& shelf, std::vector<ShelfAlbum> albums, SharedSongList snapshot) {
  std::optional<std::pair<std::string, std::string>> was_open;
  if (shelf.open_album && *shelf.open_album < shelf.albums.size()) {
    const auto& album = shelf.albums[*shelf.open_album];
    was_open.emplace(album.title, album.artist);
  }
  if (snapshot) {
    shelf.track_texts = track_search_texts(*snapshot);
  } else {
    shelf.track_texts.clear();
  }
  shelf.albums = std::move(albums);
  rebuild_row_texts(shelf);
  clear_picked(shelf);
  if (snapshot) shelf.snapshot = std::move(snapshot);
  shelf.refused.reset();
  ++shelf.gen;
  shelf.loaded = true;
  refilter_shelf(shelf);

  shelf.open_album.reset();
  if (was_open) {
    for (std::size_t i = 0; i < shelf.albums.size(); ++i) {
      if (shelf.albums[i].title == was_open->first && shelf.albums[i].artist == was_open->second) {
        shelf.open_album = i;
        break;
      }
    }
  }
  if (!shelf.open_album && shelf.playing && shelf.snapshot) shelf.open_album = album_of_track(shelf.albums, *shelf.playing);
  if (!shelf.open_album && !shelf.order.empty()) shelf.open_album = shelf.order.front();
}

void refuse(ShelfState& shelf, std::string text) {
  shelf.refused = std::move(text);
  shelf.albums.clear();
  shelf.track_texts.clear();
  rebuild_row_texts(shelf);
  shelf.snapshot.reset();
  shelf.open_album.reset();
  clear_picked(shelf);
  ++shelf.gen;
  shelf.loaded = true;
  refilter_shelf(shelf);
}

void refilter_shelf(ShelfState& shelf) {
  engine::library::ShelfViewOptions options{shelf.genre_pick, shelf.search, shelf.sort};
  shelf.order = engine::library::shelf_order(shelf.albums, shelf.album_texts, shelf.track_texts, options);
  if (!shelf.genres_seeded && !shelf.albums.empty()) {
    shelf.genres_seeded = true;
    if (auto seed = genre_seed(shelf.albums)) shelf.open_genres.insert(std::move(*seed));
  }
  rebuild_genre_rows(shelf);
}

void art_changed(ShelfState& shelf) {
  ++shelf.gen;
  ++shelf.cover_gen;
  rebuild_tails(shelf);
}

// ---- views

std::uint32_t album_hue(const ShelfAlbum& album) {
  std::uint64_t hash = kFnvOffset;
  const std::string text = fmt::format("{}/{}", album.artist, album.title);
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= kFnvPrime;
  }
  return static_cast<std::uint32_t>(hash % 360);
}

std::uint64_t album_cover_hash(const ShelfAlbum& album) {
  std::optional<std::string> folder;
  if (album.folder) folder = album.folder->string();
  std::optional<std::string> file;
  if (!album.cover_paths.empty()) file = album.cover_paths.front();
  return cover_key(folder, file);
}

std::string album_cover_key(const ShelfState& shelf, std::size_t pos) {
  return cover_key_text(pos < shelf.cover_hashes.size() ? shelf.cover_hashes[pos] : album_cover_hash(shelf.albums[pos]),
                        shelf.cover_gen);
}

std::string refusal_reason(const std::string& text) {
  const std::string lower = base::to_lower_full(text);
  if (lower.find("newer tolvar") != std::string::npos) {
    return "This library was made by a newer Tolvar. Update Tolvar to open it.";
  }
  for (const char* word : {"not a database", "malformed", "corrupt"}) {
    if (lower.find(word) != std::string::npos) return "The library file is damaged.";
  }
  return "Tolvar couldn't read the library file.";
}

std::string refusal_details(const std::string& text) {
  const std::string sentence_key = part_key(refusal_reason(text));
  std::vector<std::string> keys;
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(": ", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + start, end - start);
    const auto key = part_key(part);
    if (!key.empty() && key != sentence_key && std::find(keys.begin(), keys.end(), key) == keys.end()) {
      keys.push_back(key);
      if (!out.empty()) out += ": ";
      out += base::trim_white_space(part);
    }
    start = end + 2;
  }
  return out;
}

std::string build_shelf_view(const ShelfState& shelf, std::optional<std::uint64_t> limit) {
  const std::size_t shown = std::min<std::uint64_t>(limit.value_or(shelf.order.size()), shelf.order.size());
  std::string empty_text, refused, reason, details;
  if (shelf.loaded && !shelf.refused && shelf.order.empty()) {
    empty_text = shelf.albums.empty() ? kEmptyLibrary : kNothingMatches;
  } else if (shelf.refused) {
    refused = *shelf.refused;
    reason = refusal_reason(*shelf.refused);
    details = refusal_details(*shelf.refused);
  }
  std::string out = fmt::format(R"({{"gen":{},"loading":{},"albums":)", shelf.gen, !shelf.loaded);
  out.reserve(out.size() + shown * 200);
  append_rows(shelf, 0, shown, out);
  out += fmt::format(R"(,"more":{},"total":{},"sel":{},"genres":{},"genre_rows":{},"sort":{},"search":{},)",
                     shelf.order.size() - shown, shelf.albums.size(),
                     shelf.open_album ? std::to_string(*shelf.open_album) : std::string("null"),
                     nlohmann::json(main_genres(shelf.albums)).dump(), genre_rows_json(shelf), shelf.sort,
                     json_text(shelf.search));
  out += fmt::format(R"("empty_text":{},"refused":{},"refused_reason":{},"refused_details":{}}})", json_text(empty_text),
                     json_text(refused), json_text(reason), json_text(details));
  return out;
}

base::Result<std::string> shelf_rest(ShelfState& shelf, std::optional<std::uint64_t> playing, std::uint64_t gen,
                                     std::uint64_t from) {
  if (gen != shelf.gen) return base::fail("stale");
  shelf.playing = playing;
  std::string out;
  const std::size_t start = std::min<std::uint64_t>(from, shelf.order.size());
  out.reserve((shelf.order.size() - start) * 200 + 2);
  append_rows(shelf, start, shelf.order.size(), out);
  return out;
}

std::string genre_rows_json(const ShelfState& shelf) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < shelf.genre_rows.size(); ++i) {
    const auto& row = shelf.genre_rows[i];
    rows.push_back(nlohmann::ordered_json{{"text", row.text},
                                          {"count", row.count},
                                          {"depth", row.depth},
                                          {"caret", row.caret},
                                          {"on", row.on},
                                          {"path", shelf.genre_row_paths[i]}});
  }
  return rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- albums and rows

base::Result<std::size_t> select_album(ShelfState& shelf, std::uint64_t gen, std::uint64_t pos) {
  if (gen != shelf.gen || pos >= shelf.albums.size()) return base::fail("stale");
  if (shelf.picked_album != pos) clear_picked(shelf);
  shelf.open_album = pos;
  return static_cast<std::size_t>(pos);
}

base::Result<std::pair<std::vector<std::uint64_t>, SharedSongList>> album_tracks(const ShelfState& shelf,
                                                                                std::uint64_t gen, std::uint64_t pos) {
  if (gen != shelf.gen || pos >= shelf.albums.size()) return base::fail("stale");
  if (!shelf.snapshot) return base::fail(kStillLoading);
  return std::pair{shelf.albums[pos].tracks, shelf.snapshot};
}

std::optional<std::vector<std::size_t>> pick_rows(ShelfState& shelf, std::size_t pos, std::size_t row, bool shift,
                                                  bool ctrl) {
  if (pos >= shelf.albums.size()) return std::nullopt;
  if (shelf.picked_album != pos) {
    shelf.picked_rows.clear();
    shelf.pick_anchor.reset();
    shelf.picked_album = pos;
  }
  if (!engine::library::pick_row(shelf.picked_rows, shelf.pick_anchor, std::nullopt, shelf.albums[pos].tracks.size(),
                                 row, shift, ctrl)) {
    return std::nullopt;
  }
  return std::vector<std::size_t>(shelf.picked_rows.begin(), shelf.picked_rows.end());
}

void clear_picked(ShelfState& shelf) {
  shelf.picked_rows.clear();
  shelf.picked_album.reset();
  shelf.pick_anchor.reset();
}

void rename_shelf_album(ShelfState& shelf, std::size_t pos, const std::string& title, const std::string& artist) {
  if (pos >= shelf.albums.size()) return;
  auto& album = shelf.albums[pos];
  album.title = title;
  album.artist = artist;
  if (pos < shelf.row_heads.size()) {
    shelf.row_heads[pos] = row_head(album, pos);
    shelf.row_tails[pos] = row_tail(album, shelf.cover_hashes[pos], shelf.cover_gen);
  }
}

std::optional<std::size_t> album_of_track(const std::vector<ShelfAlbum>& albums, std::uint64_t track) {
  for (std::size_t i = 0; i < albums.size(); ++i) {
    const auto& tracks = albums[i].tracks;
    if (std::find(tracks.begin(), tracks.end(), track) != tracks.end()) return i;
  }
  return std::nullopt;
}

std::vector<std::uint64_t> resolve_snapshot_tracks(const SongList& list, const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, std::uint64_t> position;
  position.reserve(list.ids.size());
  for (std::size_t i = 0; i < list.ids.size(); ++i) position[list.ids[i]] = i;
  std::vector<std::uint64_t> out;
  for (const auto id : ids) {
    if (auto it = position.find(id); it != position.end()) out.push_back(it->second);
  }
  return out;
}

// ---- search, sort and the genre tree

void pick_genre_row(ShelfState& shelf, const GenrePath& path) {
  const auto row = row_of_path(shelf, path);
  if (!row) return;
  shelf.genre_pick = path.empty() ? GenrePick::any() : GenrePick::of_path(path);
  refilter_shelf(shelf);
}

void fold_genre_row(ShelfState& shelf, const GenrePath& path) {
  if (!row_of_path(shelf, path)) return;
  if (shelf.open_genres.erase(path) == 0) shelf.open_genres.insert(path);
  rebuild_genre_rows(shelf);
}

}  // namespace tolvar::ui
