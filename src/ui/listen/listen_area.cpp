#include "ui/listen/listen_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_listen(Call) { return false; }

std::vector<UiEvent> listen_events(const AreaEvent&, const HandlerContext&) { return {}; }

}  // namespace tolvar::ui
