#include "ui/library/library_area.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/thread.h"
#include "ui/shell/areas.h"
#include "ui/shell/outbox.h"

namespace tolvar::ui {

namespace {

engine::library::ShelfSongs shelf_songs_of(const SongList& list) {
  engine::library::ShelfSongs songs;
  songs.count = list.titles.size();
  songs.ids = list.ids;
  songs.labels = list.display_paths;
  songs.labels.resize(songs.count);
  songs.artists = list.artists;
  songs.paths = list.fallback_paths;
  return songs;
}

UiEvent scan_state_event(const engine::EngineEvent::ScanState& state) {
  using State = engine::EngineEvent::ScanState::State;
  const char* word = state.state == State::started ? "started" : state.state == State::refused ? "refused" : "cancelling";
  const std::string why = state.state == State::refused ? state.why : std::string();
  return UiEvent::named("scan_state", nlohmann::ordered_json{{"state", word}, {"why", why}});
}

std::vector<UiEvent> note_events(Areas& areas, const engine::EngineEvent::SaveStatus& note) {
  auto& library = areas.library;
  NoteKind kind;
  {
    std::lock_guard hold(library.notes_lock);
    if (library.notes.pending_notes.empty()) return {};
    kind = library.notes.pending_notes.front();
    library.notes.pending_notes.pop_front();
  }
  if (note.failed) {
    {
      std::lock_guard hold(library.notes_lock);
      library.notes.undo.reset();
    }
    return {UiEvent::named("library_note", nlohmann::ordered_json{{"text", note.text}, {"error", true}, {"undo", false}})};
  }
  if (kind >= NoteKind::Unmerge) {
    return {UiEvent::named("library_note", nlohmann::ordered_json{{"text", note.text}, {"error", false}, {"undo", false}})};
  }
  return {};
}

std::vector<UiEvent> removed_events(Areas& areas, const engine::EngineEvent::LibraryNotice::Removed& removed) {
  auto& library = areas.library;
  bool was_removing;
  {
    std::lock_guard hold(library.notes_lock);
    was_removing = std::exchange(library.notes.removing, false);
  }
  if (!was_removing) return {};
  if (removed.ok) library.backend->queue_build();
  return {UiEvent::named("library_removed", nlohmann::ordered_json{
                                                {"ok", removed.ok}, {"failed", removed.failed}, {"message", removed.message}})};
}

}  // namespace

void library_area_new(Areas& areas) {
  areas.library.backend = engine::library::make_library_services(areas.core.library_db);
  // The cover server asks the shelf what a cover key stands for; a key of an
  // album no longer on the shelf names nothing.
  std::weak_ptr<LockedShelf> shelf = areas.library.shelf;
  register_cover_resolver(*areas.core.cover_resolvers, [shelf](std::uint64_t key) -> std::optional<CoverRef> {
    const auto held = shelf.lock();
    if (!held) return std::nullopt;
    std::lock_guard hold(held->lock);
    const auto it = held->state.cover_sources.find(key);
    if (it == held->state.cover_sources.end()) return std::nullopt;
    return CoverRef{it->second.folder, it->second.files};
  });
}

std::optional<std::uint64_t> playing_position(Areas& areas) {
  const auto now = areas.player.now_copy();
  if (now.entry != NowPlaying::Entry::Row) return std::nullopt;
  return now.row;
}

void library_reload(Areas& areas, const SharedSongList& list) {
  if (!list) return;
  const auto songs = shelf_songs_of(*list);
  // Nothing marks albums for the few-tags review yet.
  const std::vector<bool> few(songs.count, false);
  auto albums = engine::library::rebuild_shelf(areas.library.backend->db_path(), songs, few, {}, areas.core.inbox_folder);
  const auto playing = playing_position(areas);
  std::lock_guard hold(areas.library.shelf->lock);
  auto& shelf = areas.library.shelf->state;
  shelf.playing = playing;
  install(shelf, std::move(albums), list);
}

UiEvent emit_library_changed(Areas& areas) {
  std::uint64_t gen;
  {
    std::lock_guard hold(areas.library.shelf->lock);
    gen = areas.library.shelf->state.gen;
  }
  return UiEvent::named("library_changed", nlohmann::json{{"gen", gen}});
}

std::vector<UiEvent> library_refused_event(Areas& areas, const std::string& text) {
  {
    std::lock_guard hold(areas.library.shelf->lock);
    refuse(areas.library.shelf->state, text);
  }
  {
    // Other screens stop using the list of a library that can't be read.
    std::lock_guard hold(areas.core.status_lock);
    areas.core.latest_status.reset();
  }
  return {UiEvent::named("library_refused", nlohmann::json{{"text", text}}), emit_library_changed(areas)};
}

void first_shelf_body(Areas& areas) {
  base::Result<std::vector<ShelfAlbum>> loaded = std::vector<ShelfAlbum>{};
  if (const auto& db = areas.library.backend->db_path()) {
    loaded = engine::library::load_shelf(*db, {}, {}, areas.core.inbox_folder);
  }
  {
    std::lock_guard hold(areas.library.shelf->lock);
    auto& shelf = areas.library.shelf->state;
    // A reload or a refusal came first and is newer than this read.
    if (shelf.snapshot || shelf.refused) return;
    if (loaded) {
      install(shelf, std::move(*loaded), nullptr);
    } else {
      refuse(shelf, loaded.error().text());
    }
  }
  base::startup_mark("first shelf");
  ui_outbox_push(areas, emit_library_changed(areas));
}

void start_first_shelf(std::shared_ptr<Areas> areas) {
  try {
    base::spawn_named("first-shelf", [areas = std::move(areas)] { first_shelf_body(*areas); }).detach();
  } catch (const std::exception& e) {
    // The shelf then waits for the first reload.
    base::log_line(std::string("library: the first shelf couldn't start: ") + e.what());
  }
}

std::vector<UiEvent> library_events(const AreaEvent& event, const HandlerContext& context) {
  auto& areas = context.areas;
  if (const auto* change = event.status_change()) {
    if (!change->now || !change->now->list) return {};
    if (change->before && change->before->list == change->now->list) return {};
    library_reload(areas, change->now->list);
    return {emit_library_changed(areas)};
  }
  if (event.get<engine::EngineEvent::ArtChanged>()) {
    {
      std::lock_guard hold(areas.library.shelf->lock);
      art_changed(areas.library.shelf->state);
    }
    return {UiEvent::cover_cache_reset(), emit_library_changed(areas)};
  }
  if (const auto* refused = event.get<engine::EngineEvent::LibraryRefused>()) {
    return library_refused_event(areas, refused->text);
  }
  if (const auto* error = event.get<engine::EngineEvent::Error>()) {
    if (!context.library_open_failed) return {engine_error_event(error->text)};
    std::optional<std::string> shown;
    {
      std::lock_guard hold(areas.library.shelf->lock);
      shown = areas.library.shelf->state.refused;
    }
    if (!shown || *shown == error->text) return library_refused_event(areas, error->text);
    return {engine_error_event(error->text)};
  }
  if (const auto* note = event.get<engine::EngineEvent::SaveStatus>()) return note_events(areas, *note);
  if (const auto* notice = event.get<engine::EngineEvent::LibraryNotice>()) {
    if (const auto* removed = std::get_if<engine::EngineEvent::LibraryNotice::Removed>(&notice->form)) {
      return removed_events(areas, *removed);
    }
    return {};
  }
  if (const auto* progress = event.get<engine::EngineEvent::Progress>()) {
    return {UiEvent::named("scan_progress", nlohmann::ordered_json{{"stage", progress->stage},
                                                                   {"done", progress->done},
                                                                   {"total", progress->total},
                                                                   {"item", progress->text}})};
  }
  if (const auto* ended = event.get<engine::EngineEvent::ScanEnded>()) {
    return {UiEvent::named("scan_ended", nlohmann::ordered_json{{"cancelled", ended->cancelled},
                                                                {"error", ended->error ? nlohmann::ordered_json(*ended->error)
                                                                                       : nlohmann::ordered_json()},
                                                                {"files", ended->filed}})};
  }
  if (const auto* state = event.get<engine::EngineEvent::ScanState>()) return {scan_state_event(*state)};
  return {};
}

}  // namespace tolvar::ui
