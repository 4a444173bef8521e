#include "ui/inbox2/inbox2_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_inbox2(Call) { return false; }

std::vector<UiEvent> inbox2_events(const AreaEvent&, const HandlerContext&) { return {}; }

}  // namespace tolvar::ui
