#pragma once
// What the program's start-up and exit sequence give the engine and the
// screens: the log's start banner, whether (and how) the last run ended
// badly, the start-up quiet gate, and the exit phase under way, which the
// exit watchdog reports.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/quiet_gate.h"

namespace tolvar::engine {

// Names `folder`/tolvar.log as the log, then writes "— Tolvar {} started —"
// with the recorded version (base/version.h).
void log_start_banner(const std::filesystem::path& folder);

// The previous run ended in a crash; set once by the crash handling at start.
bool last_run_crashed();
void set_last_run_crashed(bool crashed);

// How the last session ended, in words for the settings screen. The first
// reason kept wins; without one, `last_session_reason` is empty.
void store_last_session_reason(const std::optional<std::string>& reason);
std::string last_session_reason();

// The start-up quiet gate lives in base, where the galaxy layout waits on it
// too; start-up and the shell reach it through these names.
using base::hold_background_work;
using base::release_background_work;
using base::wait_for_background_work;

// Once the first page has loaded: a thread "quiet-gate" waits 600 ms, so the
// page's first frames are drawn undisturbed, then opens the gate. `sleep` is
// the wait (tests pass their own).
inline constexpr std::chrono::milliseconds kQuietGateDelay{600};
void start_quiet_gate_timer(std::function<void(std::chrono::milliseconds)> sleep = {});

// One finished exit phase that lasted long enough to be logged.
struct PhaseTook {
  std::string name;
  std::int64_t ms = 0;
  friend bool operator==(const PhaseTook&, const PhaseTook&) = default;
};

// Starts the exit phase `name` ("discord", "store worker", "sync", "file
// moves", "update swap", "relaunch", "exit"). The phase it ends is logged as
// "exit: \"{}\" took {} ms", and answered, when it lasted 300 ms or more.
std::optional<PhaseTook> set_exit_phase(std::string_view name);
// The engine's stop announces its phases through this.
inline void exit_phase(std::string_view name) { set_exit_phase(name); }
// The phase last set; empty before the exit.
std::string current_exit_phase();

namespace detail {
// Tests only: the exit phase, the gate and the session notes as at start.
void reset_startup_services_for_test();
}  // namespace detail

}  // namespace tolvar::engine
