#include "ui/mini/mini_area.h"

#include <array>
#include <mutex>

#include "ui/mini/mini_tables.h"
#include "ui/shell/app_handle.h"
#include "ui/shell/areas.h"
#include "ui/shell/call.h"
#include "ui/shell/dispatch.h"
#include "ui/shell/main_window.h"

namespace tolvar::ui {

namespace {

// Taking and releasing the lock is the whole step: a close asked while the
// main window is being raised answers only once that raise is done.
void wait_for_window_steps(Areas& areas) { std::lock_guard lock(areas.window_step_lock); }

void mini_open_full(Call& call) {
  // The mini player stays as it is; only "main" comes back.
  if (const auto& app = call.shell().app) raise_main_window(*app, *call.shell().areas);
  call.reply_null();
}

void mini_close(Call& call) {
  wait_for_window_steps(*call.shell().areas);
  call.reply_null();
}

// The page drives these itself; the arguments are still checked by the row.
void answer_null(Call& call) { call.reply_null(); }

const std::array<CommandEntry, 5> kMiniCommands = {{
    {kMiniCommandSpecs[0], mini_close},
    {kMiniCommandSpecs[1], answer_null},
    {kMiniCommandSpecs[2], mini_open_full},
    {kMiniCommandSpecs[3], answer_null},
    {kMiniCommandSpecs[4], answer_null},
}};

}  // namespace

bool dispatch_mini(Call call) { return dispatch_among(kMiniCommands, std::move(call)); }

void mini_close_thread(std::shared_ptr<AppHandle> app, std::shared_ptr<Areas> areas) {
  if (areas) wait_for_window_steps(*areas);
  app.reset();
}

}  // namespace tolvar::ui
