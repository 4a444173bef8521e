#include "ui/setup/setup_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_setup(Call) { return false; }

}  // namespace tolvar::ui
