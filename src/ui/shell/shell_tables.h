#pragma once
// The shell's own commands ("app_", "bench_", "hang_") and the events the
// shell itself sends, in the declarative form of command_table.h.

#include <array>

#include "ui/shell/command_table.h"

namespace tolvar::ui {

inline constexpr std::array<CommandSpec, 5> kAppCommandSpecs = {{
    {"app_about", Answered::AtOnce, {}, "V.AboutView"},
    {"app_open_credit", Answered::Task, {{{"i", ArgType::U64}}}, "null"},
    {"app_restart", Answered::Task, {}, "null"},
    {"app_state", Answered::Task, {}, "V.StartView"},
    {"app_update", Answered::Task, {}, "string | null"},
}};

inline constexpr std::array<CommandSpec, 1> kBenchCommandSpecs = {{
    {"bench_finish", Answered::AtOnce, {{{"result", ArgType::Any}}}, "null"},
}};

inline constexpr std::array<CommandSpec, 1> kHangCommandSpecs = {{
    {"hang_beat", Answered::Task, {{{"visible", ArgType::Boolean}, {"screen", ArgType::String}}}, "null"},
}};

inline constexpr std::array<EventSpec, 1> kShellEventSpecs = {{
    {"engine_error", "{ text: string }"},
}};

}  // namespace tolvar::ui
