#pragma once
// The Inbox screen's commands and events in the declarative form of
// command_table.h.

#include <array>

#include "ui/shell/command_table.h"

namespace tolvar::ui {

inline constexpr std::array<CommandSpec, 24> kInboxCommandSpecs = {{
    {"inbox_album", Answered::Task, {{{"key", ArgType::String}}}, "V.InboxAlbumDetail | null"},
    {"inbox_check_new", Answered::Task, {}, "null"},
    {"inbox_clear_picks", Answered::Task, {}, "null"},
    {"inbox_delete_unreadable", Answered::Task,
     {{{"gen", ArgType::U64}, {"row", ArgType::I32}, {"id", ArgType::I64}}}, "V.InboxOutcome"},
    {"inbox_duplicate", Answered::Task,
     {{{"gen", ArgType::U64}, {"row", ArgType::I32}, {"id", ArgType::I64}, {"action", ArgType::I32}}},
     "V.InboxOutcome"},
    {"inbox_move_album", Answered::Task, {{{"key", ArgType::String}, {"confirmed", ArgType::Boolean}}},
     "V.InboxOutcome"},
    {"inbox_move_picked", Answered::Task, {{{"confirmed", ArgType::Boolean}}}, "V.InboxOutcome"},
    {"inbox_move_ready", Answered::Task, {}, "V.InboxOutcome"},
    {"inbox_open_folder", Answered::Task, {{{"path", ArgType::String}}}, "null"},
    {"inbox_open_todo", Answered::Task, {{{"key", ArgType::String}}}, "null"},
    {"inbox_pick_album", Answered::Task, {{{"key", ArgType::String}, {"on", ArgType::Boolean}}}, "null"},
    {"inbox_pick_song", Answered::Task, {{{"id", ArgType::I64}, {"on", ArgType::Boolean}}}, "null"},
    {"inbox_play_album", Answered::Task, {{{"key", ArgType::String}}}, "null"},
    {"inbox_play_song", Answered::Task, {{{"key", ArgType::String}, {"song", ArgType::I64}}}, "null"},
    {"inbox_refresh", Answered::Task, {{{"force", ArgType::Boolean}}}, "boolean"},
    {"inbox_remove_ask", Answered::Task, {{{"key", ArgType::String}}}, "Omit<V.RemoveQuestion, \"ids\">"},
    {"inbox_remove_cancel", Answered::Task, {}, "null"},
    {"inbox_remove_confirm", Answered::Task, {{{"trash", ArgType::Boolean}, {"everywhere", ArgType::Boolean}}},
     "boolean"},
    {"inbox_row_detail", Answered::Task, {{{"gen", ArgType::U64}, {"row", ArgType::I32}, {"id", ArgType::I64}}},
     "V.InboxRowDetail | null"},
    {"inbox_save_and_file", Answered::Task,
     {{{"gen", ArgType::U64},
       {"row", ArgType::I32},
       {"id", ArgType::I64},
       {"title", ArgType::String},
       {"artist", ArgType::String},
       {"album", ArgType::String}}},
     "V.InboxOutcome"},
    {"inbox_set_file_inbox", Answered::Task, {{{"on", ArgType::Boolean}}}, "null"},
    {"inbox_toggle_album", Answered::Task, {{{"key", ArgType::String}}}, "boolean"},
    {"inbox_toggle_disc", Answered::Task, {{{"key", ArgType::String}, {"disc", ArgType::I32}}}, "null"},
    {"inbox_view", Answered::Task,
     {{{"filter", ArgType::I32}, {"query", ArgType::String}, {"selected", ArgType::I32}, {"gen", ArgType::U64}}},
     "V.InboxView"},
}};

inline constexpr std::array<EventSpec, 3> kInboxEventSpecs = {{
    {"inbox_changed", "Record<string, never>"},
    {"inbox_ended", "{ action: string; text: string; failed: boolean }"},
    {"inbox_removed", "{ ok: boolean; failed: boolean; message: string }"},
}};

}  // namespace tolvar::ui
