#include "ui/account/account_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_account(Call) { return false; }

std::vector<UiEvent> account_events(const AreaEvent&, const HandlerContext&) { return {}; }

}  // namespace tolvar::ui
