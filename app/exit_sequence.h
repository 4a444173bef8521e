#pragma once
// The exit: once the shell's event loop has ended, the instance says
// "closing", a watchdog starts that ends the process should the exit take
// too long, presence and the engine stop in named phases, an update staged
// by an earlier run is swapped in (once, by the exit or by the watchdog) and
// the program starts itself again when the shell asked for that.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ui/shell/shell_inputs.h"

namespace tolvar::engine {
struct Engine;
}

namespace tolvar::app {

// Notes that the exit should start the program again; answers whether that
// was noted already. The shell's relaunch-request callback.
bool request_relaunch();

// Runs the exit steps on the main thread. `engine` is the engine start-up
// started, or null. Returns once they are done; the caller then ends the
// process with `end_process`.
void run_exit_sequence(engine::Engine* engine, const std::shared_ptr<ui::StagedUpdateCell>& cell);

// "exit: still closing after {} s, stuck at \"{}\"{}: ending Tolvar", with
// the store worker's last job when that is where the exit is stuck.
std::string watchdog_message(std::chrono::nanoseconds elapsed, std::string_view phase);

// Starts the detached watchdog thread: after `grace` it runs
// `exit_watchdog`, removes the running flag and ends the process with 0.
void spawn_exit_watchdog(std::chrono::nanoseconds grace, std::shared_ptr<ui::StagedUpdateCell> cell);

// The watchdog thread's body, as `spawn_exit_watchdog` runs it.
void exit_watchdog_thread(std::chrono::nanoseconds grace, std::shared_ptr<ui::StagedUpdateCell> cell);

// How the watchdog waits between its looks at the exit. Empty: it sleeps.
using WatchdogPause = std::function<void(std::chrono::milliseconds)>;

// Logs that the exit is still closing, then runs the swap itself unless the
// exit has claimed it, in which case it waits up to `limit` for that swap
// (or for the phase "exit"); last it logs "exit: forced after {} s".
void exit_watchdog(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds limit,
                   ui::StagedUpdateCell& cell, const WatchdogPause& pause = {});

// Swaps in the staged update, starts the program again when asked, and
// removes the running flag.
void swap_staged_update(ui::StagedUpdateCell& cell);

// Starts `program` with this process's arguments, handing the data folder's
// lock over: TOLVAR_WAIT_PID is set to this process's id, the AppImage's own
// variables are left out, then `extra` is added. Doesn't wait for it.
base::Result<void> relaunch_program(const std::filesystem::path& program,
                                    const std::vector<std::pair<std::string, std::string>>& extra);

// Ends the process at once with `code`: standard streams flushed, no static
// destructors run, so that none races with a thread still at work.
[[noreturn]] void end_process(int code);

namespace detail {
// Tests only: the swap and relaunch flags as at start.
void reset_exit_flags_for_test();
// Tests only: the swap claimed, as the exit claims it, and maybe done.
void claim_swap_for_test(bool done);
}  // namespace detail

}  // namespace tolvar::app
