#pragma once
// The mini player's commands in the declarative form of command_table.h; it
// sends no event of its own.

#include <array>

#include "ui/shell/command_table.h"

namespace tolvar::ui {

inline constexpr std::array<CommandSpec, 5> kMiniCommandSpecs = {{
    {"mini_close", Answered::Task, {}, "null"},
    {"mini_hover", Answered::Task, {{{"inside", ArgType::Boolean}, {"reduce", ArgType::Boolean}}}, "null"},
    {"mini_open_full", Answered::Task, {}, "null"},
    {"mini_toggle", Answered::Task, {}, "null"},
    {"mini_toggle_size", Answered::Task, {{{"reduce", ArgType::Boolean}}}, "null"},
}};

}  // namespace tolvar::ui
