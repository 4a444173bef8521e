#pragma once
// The Library screen's state in the shared UI state, its command dispatcher
// and its engine-event handler. The shelf sits behind the shelf lock; the
// notes of merges and removals behind the notes lock; the two are never
// held together, and the player's now-playing state is read and let go
// before the shelf lock is taken.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/store/merge.h"
#include "engine/library/library_services.h"
#include "ui/library/shelf_state.h"
#include "ui/shell/area_event.h"

namespace tolvar::ui {

struct LockedShelf {
  std::mutex lock;
  ShelfState state;
};

// What undoes the last merge or rename: its songs and the merge rows that
// applied to their albums before it.
struct MergeUndo {
  std::vector<std::int64_t> track_ids;
  std::vector<core::store::AlbumMerge> rows_before;
};

// The kinds of the notes a merge job's outcome brings; from `Unmerge` on the
// outcome is announced even when it went well.
enum class NoteKind : std::uint8_t { Merge = 0, Rename = 1, Unmerge = 2, Undo = 3 };

struct LibraryNotes {
  std::deque<NoteKind> pending_notes;
  std::optional<MergeUndo> undo;
  // The songs of the remove question this screen asked last.
  std::optional<std::vector<std::int64_t>> remove_ask;
  bool removing = false;
};

struct LibraryArea {
  std::shared_ptr<LockedShelf> shelf = std::make_shared<LockedShelf>();
  std::shared_ptr<const engine::library::LibraryServices> backend =
      engine::library::make_library_services(std::nullopt);
  std::mutex notes_lock;
  LibraryNotes notes;
};

// Gives the area its back end over the library database and registers the
// shelf's cover resolver. Once, while the shared UI state is built.
void library_area_new(Areas& areas);

// Starts the thread "first-shelf", which loads the shelf from the library
// database unless a reload has put one in place first.
void start_first_shelf(std::shared_ptr<Areas> areas);
// The thread's work, for tests that run it where they like.
void first_shelf_body(Areas& areas);

// The song position the player has loaded, read under its own lock.
std::optional<std::uint64_t> playing_position(Areas& areas);

// Rebuilds the shelf from a new song list.
void library_reload(Areas& areas, const SharedSongList& list);

// "library_changed" with the shelf's generation.
UiEvent emit_library_changed(Areas& areas);

// Refuses the shelf with the text: "library_refused", then "library_changed".
std::vector<UiEvent> library_refused_event(Areas& areas, const std::string& text);

// Takes the call when its name is one of the screen's commands.
bool dispatch_library(Call call);

std::vector<UiEvent> library_events(const AreaEvent& event, const HandlerContext& context);

}  // namespace tolvar::ui
