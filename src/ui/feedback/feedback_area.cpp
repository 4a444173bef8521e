#include "ui/feedback/feedback_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_feedback(Call) { return false; }

std::vector<UiEvent> feedback_events(const AreaEvent&, const HandlerContext&) { return {}; }

}  // namespace tolvar::ui
