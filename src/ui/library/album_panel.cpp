#include "ui/library/album_panel.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "base/log.h"
#include "core/settings/view_prefs.h"
#include "engine/library/details.h"
#include "engine/library/panels.h"
#include "ui/galaxy/genre_tree.h"
#include "ui/library/library_area.h"
#include "ui/player/player_views.h"
#include "ui/shell/areas.h"

namespace tolvar::ui {

namespace {

namespace lib = engine::library;

std::optional<std::string> other_title(const SongList& list, std::uint64_t idx) {
  if (!list.second_titles || idx >= list.second_titles->size()) return std::nullopt;
  const auto& second = (*list.second_titles)[idx];
  if (second.empty()) return std::nullopt;
  return second;
}

std::string title_at(const SongList& list, std::uint64_t idx) {
  return idx < list.titles.size() ? list.titles[idx] : std::string();
}

std::optional<std::int64_t> id_at(const SongList& list, std::uint64_t idx) {
  if (idx >= list.ids.size() || list.ids[idx] < 0) return std::nullopt;
  return list.ids[idx];
}

std::string year_text(const std::optional<std::int32_t>& year) { return year ? std::to_string(*year) : std::string(); }

// The galaxy's place setting: 0 the words map, 1 the sound map (unset).
std::uint8_t galaxy_place() {
  const auto value = core::settings::view_pref("place");
  if (!value || !value->is_number()) return 1;
  return value->get<double>() <= 0 ? 0 : 1;
}

}  // namespace

nlohmann::ordered_json album_panel_json(const AlbumPanel& panel) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& r : panel.tracks) {
    rows.push_back(nlohmann::ordered_json{{"row", r.row},
                                          {"idx", r.idx},
                                          {"n", r.n},
                                          {"disc_head", r.disc_head},
                                          {"title", r.title},
                                          {"second", r.second},
                                          {"dur", r.dur},
                                          {"rating", r.rating},
                                          {"picked", r.picked},
                                          {"dim", r.dim}});
  }
  return nlohmann::ordered_json{
      {"gen", panel.gen},
      {"pos", panel.pos},
      {"title", panel.title},
      {"orig", panel.orig},
      {"artist", panel.artist},
      {"meta", panel.meta},
      {"cover_key", panel.cover_key},
      {"merged", panel.merged},
      {"fix_label", panel.fix_label},
      {"few", panel.few},
      {"checked", panel.checked},
      {"tracks", std::move(rows)},
      {"rating", nlohmann::ordered_json{{"key", panel.rating.key},
                                        {"half", panel.rating.half},
                                        {"manual", panel.rating.manual},
                                        {"note", panel.rating.note}}},
      {"error", panel.error},
  };
}

std::string second_title_line(std::uint8_t style, const std::string& main, const std::optional<std::string>& second) {
  if (!second || second->empty() || *second == main) return {};
  return style == 1 ? main : *second;
}

std::optional<std::string> album_length_text(std::uint64_t seconds) {
  if (seconds < 1) return std::nullopt;
  if (seconds < 3600) return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
  return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

base::Result<AlbumPanel> read_album_panel(Areas& areas, std::uint64_t gen, std::uint64_t pos) {
  auto& library = areas.library;
  ShelfAlbum album;
  SharedSongList list;
  std::vector<std::size_t> picked;
  AlbumPanel panel;
  {
    std::lock_guard hold(library.shelf->lock);
    auto& shelf = library.shelf->state;
    TRY(select_album(shelf, gen, pos));
    album = shelf.albums[pos];
    list = shelf.snapshot;
    panel.cover_key = album_cover_key(shelf, pos);
    if (shelf.picked_album == pos) picked.assign(shelf.picked_rows.begin(), shelf.picked_rows.end());
  }
  panel.gen = gen;
  panel.pos = pos;
  panel.title = album.title;
  panel.orig = album.original_title;
  panel.artist = album.artist;
  panel.meta = lib::album_subtitle(album, std::nullopt);
  panel.few = album.few;
  panel.checked = album.checked && !album.few;
  if (!list) {
    panel.error = kStillLoading;
    return panel;
  }

  const std::uint8_t style = areas.core.title_style.load();
  // The galaxy keeps no per-song flags yet, so no row is dimmed.
  const std::vector<std::uint8_t> flags;

  std::vector<std::optional<std::int64_t>> entry_ids;
  std::vector<std::int64_t> valid;
  for (const auto idx : album.tracks) {
    entry_ids.push_back(id_at(*list, idx));
    if (entry_ids.back()) valid.push_back(*entry_ids.back());
  }

  const auto started = std::chrono::steady_clock::now();
  const auto details = library.backend->shelf_albums(valid);
  std::unordered_map<std::int64_t, std::uint8_t> ratings;
  if (details) {
    ratings = library.backend->track_ratings();
    panel.merged = lib::tracks_in_merged_album(library.backend->db_path(), valid);
  }
  panel.rating = engine::tags::album_rating_of_track(entry_ids.empty() ? std::nullopt : entry_ids.front());
  // No plugin offers to fix albums yet, so there is no fix label.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (ms.count() > 50) {
    base::log_line(fmt::format("ui: library: album panel store read took {} ms ({} songs)", ms.count(), valid.size()));
  }
  if (!details) panel.error = "Tolvar couldn't read this album's songs. Close it and open it again.";

  static const lib::SongFields kNone;
  std::vector<const lib::SongFields*> fields;
  std::uint64_t total = 0;
  std::vector<lib::SongRowInput> inputs;
  for (const auto& id : entry_ids) {
    const lib::SongFields* f = &kNone;
    if (id && details) {
      if (auto it = details->find(*id); it != details->end()) f = &it->second;
    }
    fields.push_back(f);
    if (f->duration_s && *f->duration_s > 0) total += static_cast<std::uint64_t>(std::llround(*f->duration_s));
    inputs.push_back(lib::SongRowInput{f->track_no, f->disc_no, f->disc_subtitle});
  }
  panel.meta = lib::album_subtitle(album, album_length_text(total));
  const auto numbers = lib::album_song_rows(inputs, album.numbered);
  for (std::size_t row = 0; row < album.tracks.size(); ++row) {
    const auto idx = album.tracks[row];
    PanelRow r;
    r.row = row;
    r.idx = idx;
    r.n = numbers[row].number;
    r.disc_head = numbers[row].disc_head;
    const auto main = title_at(*list, idx);
    const auto second = other_title(*list, idx);
    r.title = two_part_label(style, main, second);
    r.second = second_title_line(style, main, second);
    if (fields[row]->duration_s) r.dur = length_text(fields[row]->duration_s);
    if (entry_ids[row]) {
      if (auto it = ratings.find(*entry_ids[row]); it != ratings.end()) r.rating = it->second;
    }
    r.picked = std::find(picked.begin(), picked.end(), row) != picked.end();
    r.dim = idx < flags.size() && flags[idx] == 0;
    panel.tracks.push_back(std::move(r));
  }

  std::lock_guard hold(library.shelf->lock);
  if (library.shelf->state.gen != gen) return base::fail("stale");
  return panel;
}

base::Result<std::pair<ShelfAlbum, std::vector<std::int64_t>>> library_album_rows(Areas& areas, std::uint64_t gen,
                                                                                 std::uint64_t pos) {
  std::lock_guard hold(areas.library.shelf->lock);
  const auto& shelf = areas.library.shelf->state;
  if (gen != shelf.gen || pos >= shelf.albums.size()) return base::fail("stale");
  if (!shelf.snapshot) return base::fail(kStillLoading);
  const auto& album = shelf.albums[pos];
  return std::pair{album, lib::map_collect(album.tracks, shelf.snapshot->ids)};
}

base::Result<nlohmann::ordered_json> library_open_track(Areas& areas, std::uint64_t gen, std::uint64_t pos,
                                                        std::uint64_t row) {
  const std::uint8_t place = galaxy_place();
  const auto panel = TRY(read_album_panel(areas, gen, pos));
  if (row >= panel.tracks.size()) return base::fail("stale");
  const auto& pick = panel.tracks[row];
  const auto idx = pick.idx;

  ShelfAlbum album;
  SharedSongList list;
  std::vector<ShelfAlbum> albums;
  {
    std::lock_guard hold(areas.library.shelf->lock);
    const auto& shelf = areas.library.shelf->state;
    if (gen != shelf.gen || pos >= shelf.albums.size()) return base::fail("stale");
    album = shelf.albums[pos];
    if (!shelf.snapshot) return base::fail(kStillLoading);
    list = shelf.snapshot;
    albums = shelf.albums;
  }
  const auto id = id_at(*list, idx);

  std::vector<std::string> meta_parts;
  for (auto part : {album.artist, album.title, year_text(album.year)}) {
    if (!part.empty()) meta_parts.push_back(std::move(part));
  }
  std::string meta;
  for (const auto& part : meta_parts) meta += (meta.empty() ? "" : " \u00B7 ") + part;

  nlohmann::ordered_json stats = nlohmann::ordered_json::array();
  lib::TagGroups groups;
  if (id && areas.library.backend->db_path()) {
    if (auto facts = lib::track_panel_details(*areas.library.backend->db_path(), *id)) {
      stats.push_back({{"v", std::to_string(facts->plays)}, {"k", "plays"}});
      if (facts->percentile) stats.push_back({{"v", fmt::format("{} / 100", *facts->percentile)}, {"k", "popularity"}});
      groups = facts->tag_groups;
    }
  }
  if (!pick.dur.empty()) stats.push_back({{"v", pick.dur}, {"k", "length"}});
  if (list->fallback_paths && idx < list->fallback_paths->size() && !(*list->fallback_paths)[idx].empty()) {
    stats.push_back({{"v", lib::file_format_label((*list->fallback_paths)[idx])}, {"k", "format"}});
  }

  auto layout = [&](const std::vector<engine::playback::MapPosition>& points) {
    std::vector<lib::LayoutPoint> out(points.begin(), points.begin() + std::min<std::size_t>(points.size(), list->placed));
    return out;
  };
  const auto sound = layout(list->sound_positions);
  const auto words = layout(list->word_positions);
  const auto& current = place == 0 ? words : sound;
  const std::uint8_t style = areas.core.title_style.load();

  auto album_title_of = [&](std::uint64_t p) {
    const auto a = album_of_track(albums, p);
    return a ? albums[*a].title : std::string();
  };
  auto near_name = [&](const std::vector<lib::LayoutPoint>& points) -> std::optional<std::string> {
    const auto near = lib::nearest_outside(points, points.size(), idx, album.tracks);
    if (!near) return std::nullopt;
    return album_title_of(*near);
  };

  nlohmann::ordered_json near = nlohmann::ordered_json::array();
  for (const auto& n : lib::nearest_songs(current, current.size(), idx, 4)) {
    const bool same = std::find(album.tracks.begin(), album.tracks.end(), n.index) != album.tracks.end();
    std::string label;
    if (list->display_paths.size() > n.index) label = list->display_paths[n.index];
    near.push_back(nlohmann::ordered_json{
        {"idx", n.index},
        {"title", two_part_label(style, title_at(*list, n.index), other_title(*list, n.index))},
        {"why", same ? std::string("Same album") : fmt::format("{} \u00B7 {}", label, album_title_of(n.index))},
        {"d", fmt::format("{:.2f}", n.distance)},
        // The galaxy colours no stars yet.
        {"hue", 250}});
  }

  nlohmann::ordered_json tags = nlohmann::ordered_json::array();
  for (const auto& [label, names] : groups) tags.push_back({{"src", label}, {"tags", names}});

  // The galaxy names no regions yet.
  const std::optional<std::string> no_region;
  return nlohmann::ordered_json{
      {"gen", gen},
      {"pos", pos},
      {"row", row},
      {"album", album.title},
      {"cover_key", panel.cover_key},
      {"n", fmt::format("TRACK {}", pick.n)},
      {"title", pick.title},
      {"orig", pick.second},
      {"meta", meta},
      {"stats", std::move(stats)},
      {"why_sound", lib::place_sentence(no_region, near_name(sound))},
      {"why_words", lib::words_sentence(groups, no_region, near_name(words))},
      {"tags", std::move(tags)},
      {"near", std::move(near)},
      {"near_foot", fmt::format("Distance is how close they sit in the current view ({}).",
                                place == 0 ? "Words" : "Sound")},
  };
}

}  // namespace tolvar::ui
