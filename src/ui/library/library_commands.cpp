// The Library screen's forty commands. Each names an album by the shelf's
// (gen, pos) and a song by (gen, pos, row), checks them under the shelf lock
// and does its work (the player, the library, the store worker) once the
// lock is let go.

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/text.h"
#include "core/folders/folder_state.h"
#include "engine/library/details.h"
#include "engine/library/panels.h"
#include "engine/scan_requests.h"
#include "engine/tags/album_rating.h"
#include "engine/tags/remove_question.h"
#include "ui/library/album_panel.h"
#include "ui/library/library_area.h"
#include "ui/library/library_tables.h"
#include "ui/player/player_views.h"
#include "ui/shell/areas.h"
#include "ui/shell/call.h"
#include "ui/shell/dispatch.h"

namespace tolvar::ui {

namespace {

namespace lib = engine::library;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr const char* kNotInGalaxyYet = "The galaxy is still being built. It appears in a moment.";
constexpr const char* kNothingToFix = "This album isn't missing any songs, or no plugin offers to fix it.";

Areas& app_of(Call& call) { return *call.shell().areas; }
LibraryArea& area_of(Call& call) { return call.shell().areas->library; }

// Arguments were checked against the command's row before the body runs.
template <class T>
T need(Call& call, std::string_view key) {
  return arg<T>(call, key).value();
}

// A value that may be left out: null then.
json maybe(Call& call, std::string_view key) {
  auto value = arg<json>(call, key);
  return value ? std::move(*value) : json();
}

template <class T>
void answer(Call& call, const base::Result<T>& result) {
  if (!result) return call.reject(result.error().text());
  if constexpr (std::is_same_v<T, std::string>) {
    call.reply_value(json(*result));
  } else {
    call.reply_value(*result);
  }
}

void answer(Call& call, const base::Result<void>& result) {
  if (!result) return call.reject(result.error().text());
  call.reply_null();
}

std::vector<std::uint64_t> u64_list(const json& value) {
  std::vector<std::uint64_t> out;
  if (!value.is_array()) return out;
  for (const auto& v : value) out.push_back(v.get<std::uint64_t>());
  return out;
}

std::string view_text(Areas& areas, std::optional<std::uint64_t> limit) {
  const auto playing = playing_position(areas);
  std::lock_guard hold(areas.library.shelf->lock);
  auto& shelf = areas.library.shelf->state;
  shelf.playing = playing;
  return build_shelf_view(shelf, limit);
}

// The song of a row and the list it belongs to.
base::Result<std::pair<std::uint64_t, SharedSongList>> row_track(Areas& areas, std::uint64_t gen, std::uint64_t pos,
                                                                 std::uint64_t row) {
  std::pair<std::vector<std::uint64_t>, SharedSongList> tracks;
  {
    std::lock_guard hold(areas.library.shelf->lock);
    tracks = TRY(album_tracks(areas.library.shelf->state, gen, pos));
  }
  if (row >= tracks.first.size()) return base::fail("stale");
  return std::pair{tracks.first[row], tracks.second};
}

base::Result<std::pair<std::vector<std::uint64_t>, SharedSongList>> locked_album_tracks(Areas& areas,
                                                                                       std::uint64_t gen,
                                                                                       std::uint64_t pos) {
  std::lock_guard hold(areas.library.shelf->lock);
  return album_tracks(areas.library.shelf->state, gen, pos);
}

// The galaxy keeps no stars of its own yet: nothing can be shown there.
base::Result<void> focus_in_galaxy(Areas&, const SharedSongList&, const std::vector<std::uint64_t>&) {
  return base::fail(kNotInGalaxyYet);
}

ojson rating_json(const engine::tags::AlbumRatingView& rating) {
  return ojson{{"key", rating.key}, {"half", rating.half}, {"manual", rating.manual}, {"note", rating.note}};
}

bool may_change_files() { return core::folders::write_into_files() && !core::folders::hands_off(); }

void push_note(LibraryArea& area, NoteKind kind) {
  std::lock_guard hold(area.notes_lock);
  area.notes.pending_notes.push_back(kind);
}

void drop_undo(LibraryArea& area) {
  std::lock_guard hold(area.notes_lock);
  area.notes.undo.reset();
}

base::Result<std::string> merge_or_rename(LibraryArea& area, const std::vector<std::int64_t>& ids,
                                          const std::string& title, const std::string& artist, bool rename) {
  if (ids.empty()) return base::fail(kStillLoading);
  auto rows_before = lib::album_merges_of_tracks(area.backend->db_path(), ids);
  auto started = area.backend->merge_albums(ids, title, engine::inbox::MergeOptions{artist, rename});
  if (!started) {
    drop_undo(area);
    return std::unexpected(started.error());
  }
  {
    std::lock_guard hold(area.notes_lock);
    area.notes.undo = MergeUndo{ids, std::move(rows_before)};
    area.notes.pending_notes.push_back(rename ? NoteKind::Rename : NoteKind::Merge);
  }
  return rename ? fmt::format("Renamed to \u201C{}\u201D", title) : fmt::format("Merged into \u201C{}\u201D", title);
}

void rename_in_place(Areas& areas, std::uint64_t gen, std::uint64_t pos, const std::string& title,
                     const std::string& artist) {
  std::lock_guard hold(areas.library.shelf->lock);
  auto& shelf = areas.library.shelf->state;
  if (shelf.gen == gen) rename_shelf_album(shelf, pos, title, artist);
}

// ---- the shelf

std::atomic<bool> g_first_shelf_seen{false};

void library_shelf(Call& call) {
  const bool first_call = !g_first_shelf_seen.exchange(true);
  const auto started = std::chrono::steady_clock::now();
  const auto first = need<std::optional<std::uint64_t>>(call, "first");
  auto& areas = app_of(call);
  const auto playing = playing_position(areas);
  std::string text;
  std::size_t shown = 0;
  bool loading = false;
  {
    std::lock_guard hold(areas.library.shelf->lock);
    auto& shelf = areas.library.shelf->state;
    shelf.playing = playing;
    text = build_shelf_view(shelf, first);
    shown = std::min<std::uint64_t>(first.value_or(shelf.order.size()), shelf.order.size());
    loading = !shelf.loaded;
  }
  if (first_call) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    base::log_line(fmt::format("perf: first library_shelf (first {}): {} albums in {:.1f} ms, loading {}",
                               first ? fmt::format("Some({})", *first) : std::string("None"), shown, ms, loading));
  }
  call.reply_json(std::move(text));
}

void library_shelf_rest(Call& call) {
  const auto gen = need<std::uint64_t>(call, "gen");
  const auto from = need<std::uint64_t>(call, "from");
  auto& areas = app_of(call);
  const auto playing = playing_position(areas);
  base::Result<std::string> rows = base::fail("stale");
  {
    std::lock_guard hold(areas.library.shelf->lock);
    rows = shelf_rest(areas.library.shelf->state, playing, gen, from);
  }
  if (!rows) return call.reject(rows.error().text());
  call.reply_json(std::move(*rows));
}

void library_set_sort(Call& call) {
  const auto sort = need<std::int32_t>(call, "sort");
  auto& areas = app_of(call);
  {
    std::lock_guard hold(areas.library.shelf->lock);
    auto& shelf = areas.library.shelf->state;
    shelf.sort = sort;
    refilter_shelf(shelf);
  }
  call.reply_json(view_text(areas, std::nullopt));
}

void library_search(Call& call) {
  auto q = need<std::string>(call, "q");
  auto& areas = app_of(call);
  {
    std::lock_guard hold(areas.library.shelf->lock);
    auto& shelf = areas.library.shelf->state;
    if (shelf.search != q) {
      shelf.search = std::move(q);
      refilter_shelf(shelf);
    }
  }
  call.reply_json(view_text(areas, std::nullopt));
}

void library_pick_genre(Call& call) {
  const auto path = need<json>(call, "path").get<GenrePath>();
  auto& areas = app_of(call);
  {
    std::lock_guard hold(areas.library.shelf->lock);
    pick_genre_row(areas.library.shelf->state, path);
  }
  call.reply_json(view_text(areas, std::nullopt));
}

void library_fold_genre(Call& call) {
  const auto path = need<json>(call, "path").get<GenrePath>();
  auto& areas = app_of(call);
  std::lock_guard hold(areas.library.shelf->lock);
  fold_genre_row(areas.library.shelf->state, path);
  call.reply_json(genre_rows_json(areas.library.shelf->state));
}

// ---- the album panel

void library_open_album(Call& call) {
  auto panel = read_album_panel(app_of(call), need<std::uint64_t>(call, "gen"), need<std::uint64_t>(call, "pos"));
  if (!panel) return call.reject(panel.error().text());
  call.reply_value(album_panel_json(*panel));
}

void library_clear_picked(Call& call) {
  auto& areas = app_of(call);
  {
    std::lock_guard hold(areas.library.shelf->lock);
    clear_picked(areas.library.shelf->state);
  }
  call.reply_null();
}

void library_pick_track(Call& call) {
  const auto gen = need<std::uint64_t>(call, "gen");
  const auto pos = need<std::uint64_t>(call, "pos");
  const auto row = need<std::uint64_t>(call, "row");
  auto& areas = app_of(call);
  std::optional<std::vector<std::size_t>> picked;
  {
    std::lock_guard hold(areas.library.shelf->lock);
    auto& shelf = areas.library.shelf->state;
    if (gen == shelf.gen) picked = pick_rows(shelf, pos, row, need<bool>(call, "shift"), need<bool>(call, "ctrl"));
  }
  if (!picked) return call.reject("stale");
  call.reply_value(json(*picked));
}

// ---- album actions

void library_play_album(Call& call) {
  auto& areas = app_of(call);
  auto tracks = locked_album_tracks(areas, need<std::uint64_t>(call, "gen"), need<std::uint64_t>(call, "pos"));
  if (!tracks) return call.reject(tracks.error().text());
  answer(call, play_tracks(areas.player, areas, tracks->second, tracks->first));
}

void library_play_from(Call& call) {
  auto& areas = app_of(call);
  auto tracks = locked_album_tracks(areas, need<std::uint64_t>(call, "gen"), need<std::uint64_t>(call, "pos"));
  if (!tracks) return call.reject(tracks.error().text());
  const auto row = need<std::uint64_t>(call, "row");
  if (row >= tracks->first.size()) return call.reject("stale");
  const std::vector<std::uint64_t> rest(tracks->first.begin() + static_cast<std::ptrdiff_t>(row), tracks->first.end());
  answer(call, play_tracks(areas.player, areas, tracks->second, rest));
}

void library_rate_album(Call& call) {
  const auto gen = need<std::uint64_t>(call, "gen");
  const auto pos = need<std::uint64_t>(call, "pos");
  const auto half = need<std::int32_t>(call, "half");
  auto& areas = app_of(call);
  if (auto rows = library_album_rows(areas, gen, pos); !rows) return call.reject(rows.error().text());
  std::optional<std::int64_t> first;
  {
    std::lock_guard hold(areas.library.shelf->lock);
    const auto& shelf = areas.library.shelf->state;
    if (pos < shelf.albums.size() && shelf.snapshot && !shelf.albums[pos].tracks.empty()) {
      const auto idx = shelf.albums[pos].tracks.front();
      if (idx < shelf.snapshot->ids.size() && shelf.snapshot->ids[idx] >= 0) first = shelf.snapshot->ids[idx];
    }
  }
  const auto current = engine::tags::album_rating_of_track(first);
  if (current.key.empty()) return call.reply_value(rating_json(current));
  const std::int64_t value = half != 0 ? half : current.manual ? 0 : current.half;
  if (auto stored = areas.library.backend->set_album_rating(current.key, value); !stored) {
    return call.reject(stored.error());
  }
  call.reply_value(rating_json(engine::tags::album_rating_of_track(first)));
}

void library_queue_album(Call& call) {
  auto& areas = app_of(call);
  auto rows = library_album_rows(areas, need<std::uint64_t>(call, "gen"), need<std::uint64_t>(call, "pos"));
  if (!rows) return call.reject(rows.error().text());
  call.reply_value(json(areas.player.queue_tracks(rows->second, need<bool>(call, "next"))));
}

void library_fix_album(Call& call) {
  auto rows = library_album_rows(app_of(call), need<std::uint64_t>(call, "gen"), need<std::uint64_t>(call, "pos"));
  if (!rows) return call.reject(rows.error().text());
  // No installed plugin offers to fix albums yet.
  call.reject(kNothingToFix);
}

void library_track_ids(Call& call) {
  const auto gen = need<std::uint64_t>(call, "gen");
  const auto pos = need<std::uint64_t>(call, "pos");
  const auto rows = u64_list(need<json>(call, "rows"));
  auto& areas = app_of(call);
  std::vector<std::int64_t> ids;
  {
    std::lock_guard hold(areas.library.shelf->lock);
    const auto& shelf = areas.library.shelf->state;
    if (gen != shelf.gen || pos >= shelf.albums.size()) return call.reject("stale");
    if (!shelf.snapshot) return call.reject(kStillLoading);
    const auto& tracks = shelf.albums[pos].tracks;
    std::vector<std::uint64_t> positions;
    for (const auto row : rows) {
      if (row < tracks.size()) positions.push_back(tracks[row]);
    }
    ids = lib::map_collect(positions, shelf.snapshot->ids);
  }
  call.reply_value(json(ids));
}

void library_album_ids(Call& call) {
  auto rows = library_album_rows(app_of(call), need<std::uint64_t>(call, "gen"), need<std::uint64_t>(call, "pos"));
  if (!rows) return call.reject(rows.error().text());
  call.reply_value(json(rows->second));
}

void library_find_in_galaxy(Call& call) {
  auto& areas = app_of(call);
  auto tracks = locked_album_tracks(areas, need<std::uint64_t>(call, "gen"), need<std::uint64_t>(call, "pos"));
  if (!tracks) return call.reject(tracks.error().text());
  answer(call, focus_in_galaxy(areas, tracks->second, tracks->first));
}

// The few-tags review keeps no list yet, so no album is found on it.
void library_album_few(Call& call) {
  auto rows = library_album_rows(app_of(call), need<std::uint64_t>(call, "gen"), need<std::uint64_t>(call, "pos"));
  if (!rows) return call.reject(rows.error().text());
  call.reject("stale");
}

void library_album_unmark(Call& call) { library_album_few(call); }

// ---- removing songs

void library_remove_ask(Call& call) {
  const auto gen = need<std::uint64_t>(call, "gen");
  const auto pos = need<std::uint64_t>(call, "pos");
  const auto rows_arg = maybe(call, "rows");
  auto& areas = app_of(call);
  std::vector<std::int64_t> ids;
  std::string label;
  {
    std::lock_guard hold(areas.library.shelf->lock);
    const auto& shelf = areas.library.shelf->state;
    if (gen != shelf.gen || pos >= shelf.albums.size()) return call.reject("stale");
    if (!shelf.snapshot) return call.reject(kStillLoading);
    const auto& album = shelf.albums[pos];
    if (rows_arg.is_null()) {
      ids = lib::map_collect(album.tracks, shelf.snapshot->ids);
      label = lib::album_label(album);
    } else {
      std::vector<std::uint64_t> positions;
      for (const auto row : u64_list(rows_arg)) {
        if (row < album.tracks.size()) positions.push_back(album.tracks[row]);
      }
      if (positions.size() == 1) {
        label = positions.front() < shelf.snapshot->titles.size() ? shelf.snapshot->titles[positions.front()] : "";
      } else {
        label = fmt::format("{} tracks", positions.size());
      }
      ids = lib::map_collect(positions, shelf.snapshot->ids);
    }
  }
  if (ids.empty()) return call.reject("stale");
  auto question = areas.library.backend->remove_question(ids, label);
  if (!question) return call.reject(question.error());
  auto shown = engine::tags::remove_prompt_note(std::move(*question), may_change_files());
  {
    // The songs the pending removal holds (those on this device, each once),
    // so that the confirmation can tell it is still this question's.
    std::lock_guard hold(areas.library.notes_lock);
    areas.library.notes.remove_ask = shown.ids;
  }
  call.reply_value(ojson{{"what", shown.what},
                         {"name", shown.name},
                         {"summary", shown.summary},
                         {"place", shown.place},
                         {"note", shown.note},
                         {"can_trash", shown.can_trash},
                         {"trash_off", shown.trash_off},
                         {"synced", shown.synced},
                         {"nothing", shown.nothing},
                         {"ids", shown.ids}});
}

void library_remove_confirm(Call& call) {
  bool trash = need<bool>(call, "trash");
  const bool everywhere = need<bool>(call, "everywhere");
  auto& areas = app_of(call);
  std::optional<std::vector<std::int64_t>> asked;
  {
    std::lock_guard hold(areas.library.notes_lock);
    asked = std::exchange(areas.library.notes.remove_ask, std::nullopt);
  }
  if (!asked) return call.reply_value(json(false));
  if (trash && !may_change_files()) trash = false;
  const bool started = areas.library.backend->start_remove(
      trash, everywhere, [&areas](const std::vector<std::int64_t>& ids) { return areas.player.refresh_rows(ids); },
      *asked);
  {
    std::lock_guard hold(areas.library.notes_lock);
    areas.library.notes.removing = started;
  }
  call.reply_value(json(started));
}

void library_remove_cancel(Call& call) {
  auto& area = area_of(call);
  {
    std::lock_guard hold(area.notes_lock);
    area.notes.remove_ask.reset();
  }
  area.backend->forget_remove_question();
  call.reply_null();
}

// ---- songs

void library_open_track(Call& call) {
  answer(call, library_open_track(app_of(call), need<std::uint64_t>(call, "gen"), need<std::uint64_t>(call, "pos"),
                                  need<std::uint64_t>(call, "row")));
}

void library_play_track(Call& call) {
  auto& areas = app_of(call);
  auto song = row_track(areas, need<std::uint64_t>(call, "gen"), need<std::uint64_t>(call, "pos"),
                        need<std::uint64_t>(call, "row"));
  if (!song) return call.reject(song.error().text());
  answer(call, play_tracks(areas.player, areas, song->second, {song->first}));
}

void queue_one(Call& call, bool next) {
  auto& areas = app_of(call);
  auto song = row_track(areas, need<std::uint64_t>(call, "gen"), need<std::uint64_t>(call, "pos"),
                        need<std::uint64_t>(call, "row"));
  if (!song) return call.reject(song.error().text());
  if (song->first >= song->second->ids.size()) return call.reject("stale");
  call.reply_value(json(areas.player.queue_tracks({song->second->ids[song->first]}, next)));
}

void library_track_next(Call& call) { queue_one(call, true); }
void library_track_queue(Call& call) { queue_one(call, need<bool>(call, "next")); }

void library_row_title(Call& call) {
  auto& areas = app_of(call);
  auto song = row_track(areas, need<std::uint64_t>(call, "gen"), need<std::uint64_t>(call, "pos"),
                        need<std::uint64_t>(call, "row"));
  if (!song) return call.reject(song.error().text());
  const auto& list = *song->second;
  const auto idx = song->first;
  std::optional<std::string> second;
  if (list.second_titles && idx < list.second_titles->size() && !(*list.second_titles)[idx].empty()) {
    second = (*list.second_titles)[idx];
  }
  const std::string main = idx < list.titles.size() ? list.titles[idx] : std::string();
  call.reply_value(json(two_part_label(areas.core.title_style.load(), main, second)));
}

void library_find_track(Call& call) {
  auto& areas = app_of(call);
  auto song = row_track(areas, need<std::uint64_t>(call, "gen"), need<std::uint64_t>(call, "pos"),
                        need<std::uint64_t>(call, "row"));
  if (!song) return call.reject(song.error().text());
  answer(call, focus_in_galaxy(areas, song->second, {song->first}));
}

void library_open_near(Call& call) {
  const auto gen = need<std::uint64_t>(call, "gen");
  const auto idx = need<std::uint64_t>(call, "idx");
  auto& areas = app_of(call);
  std::lock_guard hold(areas.library.shelf->lock);
  const auto& shelf = areas.library.shelf->state;
  if (gen != shelf.gen) return call.reject("stale");
  const auto pos = album_of_track(shelf.albums, idx);
  if (!pos) return call.reject("stale");
  const auto& tracks = shelf.albums[*pos].tracks;
  const auto row = static_cast<std::size_t>(std::find(tracks.begin(), tracks.end(), idx) - tracks.begin());
  call.reply_value(json::array({*pos, row}));
}

void library_playing_track(Call& call) {
  const auto playing = playing_position(app_of(call));
  call.reply_value(playing ? json(*playing) : json());
}

// ---- merges and renames

void library_merge_search(Call& call) {
  const auto gen = need<std::uint64_t>(call, "gen");
  const auto pos = need<std::uint64_t>(call, "pos");
  const auto query = base::to_lower_full(base::trim_white_space(need<std::string>(call, "q")));
  auto& areas = app_of(call);
  ojson out = ojson::array();
  std::lock_guard hold(areas.library.shelf->lock);
  const auto& shelf = areas.library.shelf->state;
  if (gen != shelf.gen || pos >= shelf.albums.size()) return call.reject("stale");
  for (std::size_t i = 0; i < shelf.albums.size() && out.size() < 300; ++i) {
    if (i == pos) continue;
    const auto& album = shelf.albums[i];
    if (!query.empty() && base::to_lower_full(album.title).find(query) == std::string::npos &&
        base::to_lower_full(album.artist).find(query) == std::string::npos) {
      continue;
    }
    out.push_back(ojson{{"pos", i},
                        {"title", album.title},
                        {"artist", album.artist},
                        {"n", album.tracks.size()},
                        {"cover_key", album_cover_key(shelf, i)}});
  }
  call.reply_value(out);
}

void library_merge(Call& call) {
  const auto gen = need<std::uint64_t>(call, "gen");
  const auto pos = need<std::uint64_t>(call, "pos");
  const auto target = need<std::uint64_t>(call, "target");
  auto& areas = app_of(call);
  std::vector<std::int64_t> ids;
  std::string title, artist;
  {
    std::lock_guard hold(areas.library.shelf->lock);
    const auto& shelf = areas.library.shelf->state;
    if (gen != shelf.gen || pos >= shelf.albums.size() || target >= shelf.albums.size() || target == pos) {
      return call.reject("stale");
    }
    if (!shelf.snapshot) return call.reject(kStillLoading);
    ids = lib::map_collect(shelf.albums[pos].tracks, shelf.snapshot->ids);
    title = shelf.albums[target].title;
    artist = shelf.albums[target].artist;
  }
  auto text = merge_or_rename(areas.library, ids, title, artist, false);
  if (!text) return call.reject(text.error().text());
  rename_in_place(areas, gen, pos, title, artist);
  call.reply_value(json(*text));
}

void library_rename_check(Call& call) {
  const auto gen = need<std::uint64_t>(call, "gen");
  const auto pos = need<std::uint64_t>(call, "pos");
  const auto text = need<std::string>(call, "text");
  auto& areas = app_of(call);
  std::lock_guard hold(areas.library.shelf->lock);
  const auto& shelf = areas.library.shelf->state;
  if (gen != shelf.gen || pos >= shelf.albums.size()) return call.reject("stale");
  call.reply_value(json(lib::differing_text(text, shelf.albums[pos].title).has_value()));
}

void library_rename(Call& call) {
  const auto gen = need<std::uint64_t>(call, "gen");
  const auto pos = need<std::uint64_t>(call, "pos");
  auto& areas = app_of(call);
  auto rows = library_album_rows(areas, gen, pos);
  if (!rows) return call.reject(rows.error().text());
  const auto title = lib::differing_text(need<std::string>(call, "text"), rows->first.title);
  if (!title) return call.reject("");
  auto text = merge_or_rename(areas.library, rows->second, *title, rows->first.artist, true);
  if (!text) return call.reject(text.error().text());
  rename_in_place(areas, gen, pos, *title, rows->first.artist);
  call.reply_value(json(*text));
}

void library_unmerge(Call& call) {
  auto& areas = app_of(call);
  auto rows = library_album_rows(areas, need<std::uint64_t>(call, "gen"), need<std::uint64_t>(call, "pos"));
  if (!rows) return call.reject(rows.error().text());
  drop_undo(areas.library);
  auto label = areas.library.backend->unmerge_album(rows->second, {}, engine::inbox::UnmergeOptions{false});
  if (!label) return call.reject(label.error().text());
  push_note(areas.library, NoteKind::Unmerge);
  call.reply_value(json(*label));
}

void library_undo_merge(Call& call) {
  auto& area = area_of(call);
  std::optional<MergeUndo> note;
  {
    std::lock_guard hold(area.notes_lock);
    note = std::exchange(area.notes.undo, std::nullopt);
  }
  if (!note) return call.reply_value(json(false));
  auto label = area.backend->unmerge_album(note->track_ids, note->rows_before, engine::inbox::UnmergeOptions{true});
  if (!label) return call.reject(label.error().text());
  push_note(area, NoteKind::Undo);
  call.reply_value(json(true));
}

void library_undo_dismiss(Call& call) {
  drop_undo(area_of(call));
  call.reply_null();
}

// ---- scans

void library_scan(Call& call) {
  if (auto refused = engine::request_scan()) return call.reject(*refused);
  call.reply_null();
}

void library_scan_cancel(Call& call) {
  engine::cancel_scan();
  call.reply_null();
}

constexpr auto& S = kLibraryCommandSpecs;
const std::array<CommandEntry, 40> kLibraryCommands = {{
    {S[0], library_album_few},       {S[1], library_album_ids},      {S[2], library_album_unmark},
    {S[3], library_clear_picked},    {S[4], library_clear_picked},   {S[5], library_find_in_galaxy},
    {S[6], library_find_track},      {S[7], library_fix_album},      {S[8], library_fold_genre},
    {S[9], library_merge},           {S[10], library_merge_search},  {S[11], library_open_album},
    {S[12], library_open_near},      {S[13], library_open_track},    {S[14], library_pick_genre},
    {S[15], library_pick_track},     {S[16], library_play_album},    {S[17], library_play_from},
    {S[18], library_play_track},     {S[19], library_playing_track}, {S[20], library_queue_album},
    {S[21], library_rate_album},     {S[22], library_remove_ask},    {S[23], library_remove_cancel},
    {S[24], library_remove_confirm}, {S[25], library_rename},        {S[26], library_rename_check},
    {S[27], library_row_title},      {S[28], library_scan},          {S[29], library_scan_cancel},
    {S[30], library_search},         {S[31], library_set_sort},      {S[32], library_shelf},
    {S[33], library_shelf_rest},     {S[34], library_track_ids},     {S[35], library_track_next},
    {S[36], library_track_queue},    {S[37], library_undo_dismiss},  {S[38], library_undo_merge},
    {S[39], library_unmerge},
}};

}  // namespace

bool dispatch_library(Call call) { return dispatch_among(kLibraryCommands, std::move(call)); }

}  // namespace tolvar::ui
