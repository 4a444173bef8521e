#include "ui/presence/presence_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_presence(Call) { return false; }

std::vector<UiEvent> presence_events(const AreaEvent&, const HandlerContext&) { return {}; }

}  // namespace tolvar::ui
