#include "ui/visuals/visuals_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_visuals(Call) { return false; }

}  // namespace tolvar::ui
