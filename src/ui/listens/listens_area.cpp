#include "ui/listens/listens_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_listens(Call) { return false; }

std::vector<UiEvent> listens_events(const AreaEvent&, const HandlerContext&) { return {}; }

}  // namespace tolvar::ui
