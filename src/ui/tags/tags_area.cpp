#include "ui/tags/tags_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_tags(Call) { return false; }

std::vector<UiEvent> tags_events(const AreaEvent&, const HandlerContext&) { return {}; }

}  // namespace tolvar::ui
