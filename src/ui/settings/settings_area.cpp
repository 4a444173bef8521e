#include "ui/settings/settings_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_settings(Call) { return false; }

std::vector<UiEvent> settings_events(const AreaEvent&, const HandlerContext&) { return {}; }

}  // namespace tolvar::ui
