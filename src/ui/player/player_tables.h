#pragma once
// The player screen's commands and events in the declarative form of
// command_table.h.

#include <array>

#include "ui/shell/command_table.h"

namespace tolvar::ui {

inline constexpr std::array<CommandSpec, 38> kPlayerCommandSpecs = {{
    {"player_colours", Answered::Task, {}, "V.PlayerColours"},
    {"player_controls_hint", Answered::Task, {}, "boolean"},
    {"player_eq", Answered::Task, {}, "V.PlayerEq"},
    {"player_eq_band", Answered::Task, {{{"band", ArgType::U64}, {"db", ArgType::F32}}}, "V.PlayerEq"},
    {"player_eq_norm", Answered::Task, {{{"mode", ArgType::I32}}}, "V.PlayerEq"},
    {"player_eq_preamp", Answered::Task, {{{"db", ArgType::F32}}}, "V.PlayerEq"},
    {"player_eq_preset", Answered::Task, {{{"i", ArgType::U64}}}, "V.PlayerEq"},
    {"player_eq_reset", Answered::Task, {}, "V.PlayerEq"},
    {"player_eq_switch", Answered::Task, {{{"on", ArgType::Boolean}}}, "V.PlayerEq"},
    {"player_lyrics", Answered::Task, {}, "unknown"},
    {"player_lyrics_line", Answered::Task, {}, "unknown"},
    {"player_lyrics_pick", Answered::Task, {{{"id", ArgType::I64}, {"i", ArgType::U64}}}, "unknown"},
    {"player_lyrics_seek", Answered::Task, {{{"i", ArgType::I32}}}, "unknown"},
    {"player_lyrics_versions", Answered::Task, {}, "unknown"},
    {"player_next", Answered::Task, {}, "null"},
    {"player_now", Answered::Task, {}, "V.PlayerNow | null"},
    {"player_output_open", Answered::Task, {}, "V.PlayerOutput"},
    {"player_output_pick", Answered::Task, {{{"id", ArgType::String}}}, "V.PlayerOutput"},
    {"player_page", Answered::Task, {}, "V.PlayerPage"},
    {"player_prev", Answered::Task, {}, "null"},
    {"player_queue_clear", Answered::Task, {}, "null"},
    {"player_queue_remove", Answered::Task, {{{"gen", ArgType::U64}, {"k", ArgType::U64}, {"idx", ArgType::U64}}},
     "null"},
    {"player_rate", Answered::Task, {{{"id", ArgType::I64}, {"half", ArgType::I32}}}, "number"},
    {"player_repeat", Answered::Task, {{{"repeat", ArgType::I32}}}, "number"},
    {"player_seek", Answered::Task, {{{"f", ArgType::F32}}}, "null"},
    {"player_share_back", Answered::Task, {}, "unknown"},
    {"player_share_close", Answered::Task, {}, "unknown"},
    {"player_share_copy_failed", Answered::Task, {{{"why", ArgType::String}}}, "unknown"},
    {"player_share_copy_page", Answered::Task, {}, "unknown"},
    {"player_share_copy_search", Answered::Task, {}, "unknown"},
    {"player_share_open", Answered::Task, {}, "unknown"},
    {"player_share_open_album", Answered::Task, {{{"gen", ArgType::U64}, {"pos", ArgType::U64}}}, "unknown"},
    {"player_share_open_track", Answered::Task, {{{"id", ArgType::I64}}}, "unknown"},
    {"player_share_pick", Answered::Task, {{{"key", ArgType::String}}}, "unknown"},
    {"player_timeline", Answered::Task, {}, "V.PlayerTimeline"},
    {"player_timeline_play",
     Answered::Task,
     {{{"gen", ArgType::U64}, {"kind", ArgType::U8}, {"k", ArgType::I32}, {"idx", ArgType::U64}}},
     "null"},
    {"player_toggle", Answered::Task, {}, "null"},
    {"player_volume", Answered::Task, {{{"v", ArgType::F32}}}, "number | null"},
}};

inline constexpr std::array<EventSpec, 6> kPlayerEventSpecs = {{
    {"player_now", "V.PlayerNow"},
    {"player_status", "{ progress: number | null; elapsed: string; total: string }"},
    {"player_queue", "null"},
    {"player_output", "V.PlayerOutput"},
    {"player_norm_note", "{ text: string }"},
    {"player_lyrics", "null"},
}};

}  // namespace tolvar::ui
