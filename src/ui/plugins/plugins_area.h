#pragma once
// The plugins screen's state in the shared UI state and its command
// dispatcher; it hears no engine event. The screen's own work fills them in;
// until then the state is empty and the dispatcher knows no command.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ui/shell/area_event.h"

namespace tolvar::ui {

struct PluginsArea {};

// Takes the call when its name is one of the screen's commands.
bool dispatch_plugins(Call call);

// A command's answer of optional text: the text as a JSON string, or null.
nlohmann::json json_opt_text(const std::optional<std::string>& text);

}  // namespace tolvar::ui
