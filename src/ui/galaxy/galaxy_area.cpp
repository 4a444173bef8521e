#include "ui/galaxy/galaxy_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_galaxy(Call) { return false; }

std::vector<UiEvent> galaxy_events(const AreaEvent&, const HandlerContext&) { return {}; }

}  // namespace tolvar::ui
