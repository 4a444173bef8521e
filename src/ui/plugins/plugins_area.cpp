#include "ui/plugins/plugins_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_plugins(Call) { return false; }

}  // namespace tolvar::ui
