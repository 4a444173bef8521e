#pragma once
// The mini player's state in the shared UI state, its command dispatcher and
// the body of the thread that answers its refused close. The window itself
// (page, size, position, showing) belongs to the front end, which names it
// "mini"; the back end only finds it by that label.

#include <memory>
#include <vector>

#include "ui/shell/area_event.h"

namespace tolvar::ui {

struct Areas;
class AppHandle;

struct MiniArea {};

// Takes the call when its name is one of the mini player's commands.
bool dispatch_mini(Call call);

// The thread "mini-close": waits out any window-step run in progress, then
// lets the handle go. The window stays open.
void mini_close_thread(std::shared_ptr<AppHandle> app, std::shared_ptr<Areas> areas);

}  // namespace tolvar::ui
