#include "engine/startup_services.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread.h"
#include "base/version.h"

namespace tolvar::engine {

namespace {

using namespace std::chrono_literals;

// Phases shorter than this leave no line in the log.
constexpr auto kLogPhasesFrom = 300ms;

std::atomic<bool> g_last_run_crashed{false};

// The state below is never destroyed: the exit watchdog and threads left
// running read it while the process ends.
struct SessionReason {
  std::mutex lock;
  std::optional<std::string> reason;
};
SessionReason& session_reason() {
  static auto* const slot = new SessionReason;
  return *slot;
}

// The name and the instant the phase began sit behind locks of their own,
// each held only to swap a value.
struct PhaseSlot {
  std::mutex name_lock;
  std::string name;
  std::mutex began_lock;
  std::optional<std::chrono::steady_clock::time_point> began;
};
PhaseSlot& phase_slot() {
  static auto* const slot = new PhaseSlot;
  return *slot;
}

}  // namespace

void log_start_banner(const std::filesystem::path& folder) {
  base::set_log_path(folder);
  base::log_line(fmt::format("— Tolvar {} started —", base::app_version()));
}

bool last_run_crashed() { return g_last_run_crashed.load(); }
void set_last_run_crashed(bool crashed) { g_last_run_crashed.store(crashed); }

void store_last_session_reason(const std::optional<std::string>& reason) {
  if (!reason) return;
  auto& slot = session_reason();
  std::lock_guard lock(slot.lock);
  if (!slot.reason) slot.reason = *reason;
}

std::string last_session_reason() {
  auto& slot = session_reason();
  std::lock_guard lock(slot.lock);
  return slot.reason.value_or(std::string());
}

void start_quiet_gate_timer(std::function<void(std::chrono::milliseconds)> sleep) {
  if (!sleep) sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  try {
    base::spawn_named("quiet-gate", [sleep = std::move(sleep)] {
      sleep(kQuietGateDelay);
      release_background_work();
    }).detach();
  } catch (const std::system_error& e) {
    // Without the thread the gate opens now rather than never.
    base::log_line(fmt::format("startup: the quiet-gate timer can't start: {}", e.what()));
    release_background_work();
  }
}

std::optional<PhaseTook> set_exit_phase(std::string_view name) {
  auto& slot = phase_slot();
  const auto now = base::clock().steady_now();
  std::string previous;
  {
    std::lock_guard lock(slot.name_lock);
    previous = std::exchange(slot.name, std::string(name));
  }
  std::optional<std::chrono::steady_clock::time_point> began;
  {
    std::lock_guard lock(slot.began_lock);
    began = std::exchange(slot.began, now);
  }
  if (!began || previous.empty() || now - *began < kLogPhasesFrom) return std::nullopt;
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(now - *began).count();
  base::log_line(fmt::format("exit: \"{}\" took {} ms", previous, ms));
  return PhaseTook{std::move(previous), ms};
}

std::string current_exit_phase() {
  auto& slot = phase_slot();
  std::lock_guard lock(slot.name_lock);
  return slot.name;
}

namespace detail {
void reset_startup_services_for_test() {
  {
    auto& slot = phase_slot();
    std::lock_guard name_lock(slot.name_lock);
    std::lock_guard began_lock(slot.began_lock);
    slot.name.clear();
    slot.began.reset();
  }
  {
    auto& slot = session_reason();
    std::lock_guard lock(slot.lock);
    slot.reason.reset();
  }
  release_background_work();
  g_last_run_crashed.store(false);
}
}  // namespace detail

}  // namespace tolvar::engine
