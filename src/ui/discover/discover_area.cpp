#include "ui/discover/discover_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_discover(Call) { return false; }

}  // namespace tolvar::ui
