#pragma once
// The first-run setup screen's commands and its one event, in the
// declarative form of command_table.h.

#include <array>

#include "ui/shell/command_table.h"

namespace tolvar::ui {

inline constexpr std::array<CommandSpec, 7> kSetupCommandSpecs = {{
    {"setup_choose", Answered::Task, {{{"path", ArgType::String}}}, "string | null"},
    {"setup_inspect", Answered::Task, {{{"path", ArgType::String}}}, "V.SetupView"},
    {"setup_pause_toggle", Answered::Task, {}, "V.SetupView"},
    {"setup_retry", Answered::Task, {}, "V.SetupView"},
    {"setup_start", Answered::Task, {}, "V.SetupView"},
    {"setup_use_folder", Answered::Task, {{{"path", ArgType::String}, {"preset", ArgType::I32}}}, "V.SetupView"},
    {"setup_view", Answered::Task, {}, "V.SetupView"},
}};

inline constexpr std::array<EventSpec, 1> kSetupEventSpecs = {{
    {"setup_changed", "V.SetupView | null"},
}};

}  // namespace tolvar::ui
