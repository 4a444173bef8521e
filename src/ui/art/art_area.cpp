#include "ui/art/art_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_art(Call) { return false; }

}  // namespace tolvar::ui
