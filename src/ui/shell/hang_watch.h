#pragma once
// The hang watch: notices when the event loop or the page stops answering
// and writes what it sees into the log. It only logs. Two heartbeats: a tiny
// task it posts to the event loop once a second, and `hang_beat`, which the
// page sends every 1000 ms.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/shell/app_handle.h"
#include "ui/shell/call.h"

namespace tolvar::ui {

struct HangTracker {
  std::uint64_t last = 0;
  // Checks in a row that saw the same counter value.
  std::uint64_t stale = 0;
  // A "not answering" line was written for the current stall.
  bool reported = false;
};

using StackSampler = std::function<std::string()>;

// A stall is reported at the 5th check in a row that sees no change.
inline constexpr std::uint64_t kHangChecks = 5;

// Updates both trackers and answers the lines to log, in order: at most one
// about the UI thread, then at most one about the page.
std::vector<std::string> hang_check(HangTracker& ui, HangTracker& page, std::uint64_t ui_count,
                                    std::uint64_t page_count, bool page_visible, const StackSampler& stack_sampler,
                                    std::string_view screen);

// The body of `hang_beat`.
void note_page_beat(bool visible, std::string_view screen);

// Starts the thread "hang-watch"; it ends once the event loop is gone.
void hang_watch_start(AppHandlePtr app, StackSampler stack_sampler);

// The "hang_" row of the router: `hang_beat`.
bool dispatch_hang(Call call);

// What the page last said, for tests and the watch.
struct PageBeatState {
  std::uint64_t beats = 0;
  bool visible = false;
  std::string screen;
};
PageBeatState page_beat_state();

}  // namespace tolvar::ui
