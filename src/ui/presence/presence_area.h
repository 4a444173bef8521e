#pragma once
// The Discord-presence screen's state in the shared UI state, its command
// dispatcher and its engine-event handler. The screen's own work fills them
// in; until then the state is empty, the dispatcher knows no command and the
// handler hears nothing.

#include <vector>

#include "ui/shell/area_event.h"

namespace tolvar::ui {

struct PresenceArea {};

// Takes the call when its name is one of the screen's commands.
bool dispatch_presence(Call call);

std::vector<UiEvent> presence_events(const AreaEvent& event, const HandlerContext& context);

}  // namespace tolvar::ui
