#pragma once
// The cover-art chooser's commands, in the declarative form of
// command_table.h.

#include <array>

#include "ui/shell/command_table.h"

namespace tolvar::ui {

inline constexpr std::array<CommandSpec, 6> kArtCommandSpecs = {{
    {"art_choose_file", Answered::Task, {}, "null"},
    {"art_close", Answered::Task, {}, "null"},
    {"art_open", Answered::Task, {{{"id", ArgType::I64}}}, "null"},
    {"art_pick", Answered::Task, {{{"k", ArgType::U64}}}, "null"},
    {"art_use_file", Answered::Task, {{{"path", ArgType::String}}}, "null"},
    {"art_view", Answered::Task, {}, "unknown"},
}};

}  // namespace tolvar::ui
