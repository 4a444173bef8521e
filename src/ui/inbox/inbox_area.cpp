#include "ui/inbox/inbox_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_inbox(Call) { return false; }

std::vector<UiEvent> inbox_events(const AreaEvent&, const HandlerContext&) { return {}; }

}  // namespace tolvar::ui
