#pragma once
// The Discover screen's state in the shared UI state and its command
// dispatcher; it hears no engine event. The screen's own work fills them in;
// until then the state is empty and the dispatcher knows no command.

#include <vector>

#include "ui/shell/area_event.h"

namespace tolvar::ui {

struct DiscoverArea {};

// Takes the call when its name is one of the screen's commands.
bool dispatch_discover(Call call);

}  // namespace tolvar::ui
