#pragma once
// The cover-art chooser screen's state in the shared UI state and its command
// dispatcher; it hears no engine event. The screen's own work fills them in;
// until then the state is empty and every command is refused with "not yet".

#include <vector>

#include "ui/shell/area_event.h"

namespace tolvar::ui {

struct ArtArea {};

// Takes the call when its name is one of the screen's commands.
bool dispatch_art(Call call);

}  // namespace tolvar::ui
