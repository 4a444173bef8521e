#pragma once
// The first-run setup screen's state in the shared UI state and its command
// dispatcher; it hears no engine event. The screen's own work fills them in;
// until then the state is empty and the dispatcher knows no command.

#include <vector>

#include "ui/shell/area_event.h"

namespace tolvar::ui {

struct SetupArea {};

// Takes the call when its name is one of the screen's commands.
bool dispatch_setup(Call call);

}  // namespace tolvar::ui
