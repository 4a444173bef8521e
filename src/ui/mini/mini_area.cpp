#include "ui/mini/mini_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_mini(Call) { return false; }

}  // namespace tolvar::ui
