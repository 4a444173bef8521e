#include "ui/visualiser/visualiser_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_visualiser(Call) { return false; }

std::vector<UiEvent> visualiser_events(const AreaEvent&, const HandlerContext&) { return {}; }

}  // namespace tolvar::ui
