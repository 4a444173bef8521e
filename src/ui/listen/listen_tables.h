#pragma once
// The listen screen's commands and events.

#include <array>

#include "ui/shell/command_table.h"

namespace tolvar::ui {

inline constexpr std::array<CommandSpec, 4> kListenCommandSpecs = {{
    {"listen_answer", Answered::Task, {{{"start", ArgType::Boolean}}}, "V.ListenView"},
    {"listen_mode", Answered::Task, {}, "number"},
    {"listen_set_mode", Answered::Task, {{{"mode", ArgType::I64}}}, "number"},
    {"listen_status", Answered::Task, {}, "V.ListenView"},
}};

inline constexpr std::array<EventSpec, 1> kListenEventSpecs = {{
    {"listen_status", "V.ListenView"},
}};

}  // namespace tolvar::ui
