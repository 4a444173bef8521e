#include "ui/player/player_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_player(Call) { return false; }

std::vector<UiEvent> player_events(const AreaEvent&, const HandlerContext&) { return {}; }

}  // namespace tolvar::ui
