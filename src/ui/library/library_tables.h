#pragma once
// The Library screen's commands and events in the declarative form of
// command_table.h.

#include <array>

#include "ui/shell/command_table.h"

namespace tolvar::ui {

namespace library_args {
inline constexpr ArgSpec kGen{"gen", ArgType::U64};
inline constexpr ArgSpec kPos{"pos", ArgType::U64};
inline constexpr ArgSpec kRow{"row", ArgType::U64};
}  // namespace library_args

inline constexpr std::array<CommandSpec, 40> kLibraryCommandSpecs = {{
    {"library_album_few", Answered::Task, {{library_args::kGen, library_args::kPos}}, "unknown"},
    {"library_album_ids", Answered::Task, {{library_args::kGen, library_args::kPos}}, "number[]"},
    {"library_album_unmark", Answered::Task, {{library_args::kGen, library_args::kPos}}, "null"},
    {"library_clear_picked", Answered::Task, {}, "null"},
    {"library_close_album", Answered::Task, {}, "null"},
    {"library_find_in_galaxy", Answered::Task, {{library_args::kGen, library_args::kPos}}, "null"},
    {"library_find_track", Answered::Task, {{library_args::kGen, library_args::kPos, library_args::kRow}}, "null"},
    {"library_fix_album", Answered::Task, {{library_args::kGen, library_args::kPos}}, "string"},
    {"library_fold_genre", Answered::Task, {{{"path", ArgType::String, false, -1}}}, "V.GenreRow[]"},
    {"library_merge",
     Answered::Task,
     {{library_args::kGen, library_args::kPos, {"target", ArgType::U64}}},
     "string"},
    {"library_merge_search",
     Answered::Task,
     {{library_args::kGen, library_args::kPos, {"q", ArgType::String}}},
     "V.MergeCandidate[]"},
    {"library_open_album", Answered::Task, {{library_args::kGen, library_args::kPos}}, "V.AlbumPanel"},
    {"library_open_near", Answered::Task, {{library_args::kGen, {"idx", ArgType::U64}}}, "[number, number]"},
    {"library_open_track",
     Answered::Task,
     {{library_args::kGen, library_args::kPos, library_args::kRow}},
     "V.TrackView"},
    {"library_pick_genre", Answered::Task, {{{"path", ArgType::String, false, -1}}}, "V.LibraryView"},
    {"library_pick_track",
     Answered::Task,
     {{library_args::kGen, library_args::kPos, library_args::kRow, {"shift", ArgType::Boolean},
       {"ctrl", ArgType::Boolean}}},
     "number[]"},
    {"library_play_album", Answered::Task, {{library_args::kGen, library_args::kPos}}, "null"},
    {"library_play_from", Answered::Task, {{library_args::kGen, library_args::kPos, library_args::kRow}}, "null"},
    {"library_play_track", Answered::Task, {{library_args::kGen, library_args::kPos, library_args::kRow}}, "null"},
    {"library_playing_track", Answered::Task, {}, "number | null"},
    {"library_queue_album",
     Answered::Task,
     {{library_args::kGen, library_args::kPos, {"next", ArgType::Boolean}}},
     "number"},
    {"library_rate_album",
     Answered::Task,
     {{library_args::kGen, library_args::kPos, {"half", ArgType::I32}}},
     "V.AlbumRating"},
    {"library_remove_ask",
     Answered::Task,
     {{library_args::kGen, library_args::kPos, {"rows", ArgType::U64, true, -1}}},
     "V.RemoveQuestion"},
    {"library_remove_cancel", Answered::Task, {}, "null"},
    {"library_remove_confirm",
     Answered::Task,
     {{{"trash", ArgType::Boolean}, {"everywhere", ArgType::Boolean}}},
     "boolean"},
    {"library_rename",
     Answered::Task,
     {{library_args::kGen, library_args::kPos, {"text", ArgType::String}}},
     "string"},
    {"library_rename_check",
     Answered::Task,
     {{library_args::kGen, library_args::kPos, {"text", ArgType::String}}},
     "boolean"},
    {"library_row_title",
     Answered::Task,
     {{library_args::kGen, library_args::kPos, library_args::kRow}},
     "string"},
    {"library_scan", Answered::Task, {}, "null"},
    {"library_scan_cancel", Answered::Task, {}, "null"},
    {"library_search", Answered::Task, {{{"q", ArgType::String}}}, "V.LibraryView"},
    {"library_set_sort", Answered::Task, {{{"sort", ArgType::I32}}}, "V.LibraryView"},
    {"library_shelf", Answered::Task, {{{"first", ArgType::U64, true}}}, "V.LibraryView"},
    {"library_shelf_rest", Answered::Task, {{library_args::kGen, {"from", ArgType::U64}}}, "V.ShelfRow[]"},
    {"library_track_ids",
     Answered::Task,
     {{library_args::kGen, library_args::kPos, {"rows", ArgType::U64, false, -1}}},
     "number[]"},
    {"library_track_next",
     Answered::Task,
     {{library_args::kGen, library_args::kPos, library_args::kRow}},
     "number"},
    {"library_track_queue",
     Answered::Task,
     {{library_args::kGen, library_args::kPos, library_args::kRow, {"next", ArgType::Boolean}}},
     "number"},
    {"library_undo_dismiss", Answered::Task, {}, "null"},
    {"library_undo_merge", Answered::Task, {}, "boolean"},
    {"library_unmerge", Answered::Task, {{library_args::kGen, library_args::kPos}}, "string"},
}};

inline constexpr std::array<EventSpec, 8> kLibraryEventSpecs = {{
    {"library_changed", "{ gen: number }"},
    {"library_refused", "{ text: string }"},
    {"library_note", "{ text: string; error: boolean; undo: boolean }"},
    {"library_removed", "{ ok: boolean; failed: boolean; message: string }"},
    {"scan_progress", "{ stage: string; done: number; total: number; item: string }"},
    {"scan_state", "{ state: \"started\" | \"refused\" | \"cancelling\"; why: string }"},
    {"scan_ended", "{ cancelled: boolean; error: string | null; files: number }"},
    {"tags_few_changed", "Record<string, never>"},
}};

}  // namespace tolvar::ui
