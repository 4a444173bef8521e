#include "app/exit_sequence.h"

#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/crash_handling.h"
#include "app/presence_service.h"
#include "app/single_instance.h"
#include "app/update_service.h"
#include "base/clock.h"
#include "base/crash_report.h"
#include "base/log.h"
#include "base/stop_signals.h"
#include "base/version.h"
#include "engine/engine.h"
#include "engine/job_queue.h"
#include "engine/startup_services.h"

extern char** environ;

namespace tolvar::app {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using base::log_line;

constexpr auto kGrace = 5s;
constexpr auto kWaitLimit = 30s;
constexpr auto kPoll = 100ms;

// Claimed by whichever of the exit and the watchdog swaps first.
std::atomic<bool> g_swap_started{false};
// The exit's own swap has finished.
std::atomic<bool> g_swap_done{false};
std::atomic<bool> g_relaunch_requested{false};

void pause_for(const WatchdogPause& pause, std::chrono::milliseconds d) {
  if (pause) {
    pause(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

void relaunch_and_log(const fs::path& program) {
  if (auto started = relaunch_program(program, {}); !started) {
    log_line(fmt::format("relaunch failed: {}", started.error().chain()));
  } else {
    log_line("relaunching Tolvar");
  }
}

}  // namespace

bool request_relaunch() { return g_relaunch_requested.exchange(true); }

std::string watchdog_message(std::chrono::nanoseconds elapsed, std::string_view phase) {
  std::string extra;
  if (phase == "store worker") extra = fmt::format(" (its last job: {})", engine::current_job_label());
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return fmt::format("exit: still closing after {} s, stuck at \"{}\"{}: ending Tolvar", std::llround(seconds), phase,
                     extra);
}

void swap_staged_update(ui::StagedUpdateCell& cell) {
  const bool relaunch = g_relaunch_requested.exchange(false);
  engine::set_exit_phase("update swap");
  bool relaunched = false;
  {
    // Held through the whole swap: the shell reads the cell too.
    std::lock_guard lock(cell.lock);
    if (auto staged = std::exchange(cell.staged, std::nullopt)) {
      RelaunchCallback callback;
      if (relaunch) callback = relaunch_and_log;
      if (auto swapped = apply_staged_update(*staged, base::app_version(), callback); !swapped) {
        log_line(fmt::format("update {}: swap failed, retried at the next start: {}", staged->version,
                             swapped.error().chain()));
      } else {
        relaunched = relaunch;
      }
    }
  }
  engine::set_exit_phase("relaunch");
  if (relaunch && !relaunched) {
    if (auto program = relaunch_target()) relaunch_and_log(*program);
  }
  clear_running_flag();
}

void exit_watchdog(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds limit,
                   ui::StagedUpdateCell& cell, const WatchdogPause& pause) {
  const auto& clock = base::clock();
  log_line(watchdog_message(clock.steady_now() - start, engine::current_exit_phase()));
  if (g_swap_started.exchange(true)) {
    // The exit is swapping: let it finish, within the limit.
    const auto waiting = clock.steady_now();
    while (!g_swap_done.load() && clock.steady_now() - waiting < limit && engine::current_exit_phase() != "exit") {
      pause_for(pause, kPoll);
    }
  } else {
    swap_staged_update(cell);
  }
  const double seconds = std::chrono::duration<double>(clock.steady_now() - start).count();
  log_line(fmt::format("exit: forced after {:.1f} s", seconds));
}

void exit_watchdog_thread(std::chrono::nanoseconds grace, std::shared_ptr<ui::StagedUpdateCell> cell) {
  try {
    const auto start = base::clock().steady_now();
    std::this_thread::sleep_for(grace);
    exit_watchdog(start, kWaitLimit, *cell);
  } catch (...) {
    // Reported like any other thread's failure; the exit goes on without us.
    base::report_current_exception();
    return;
  }
  clear_running_flag();
  end_process(0);
}

void spawn_exit_watchdog(std::chrono::nanoseconds grace, std::shared_ptr<ui::StagedUpdateCell> cell) {
  try {
    std::thread(exit_watchdog_thread, grace, std::move(cell)).detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
}

void run_exit_sequence(engine::Engine* engine, const std::shared_ptr<ui::StagedUpdateCell>& cell) {
  const auto began = base::clock().steady_now();
  write_instance_state(InstanceState::Closing);
  spawn_exit_watchdog(kGrace, cell);

  engine::set_exit_phase("discord");
  stop_presence();

  if (engine != nullptr) {
    engine::engine_stop(*engine);
  } else {
    // No engine ran, but the sync service and file moves still get their
    // phases.
    engine::Engine none;
    engine::engine_stop(none);
  }

  if (!g_swap_started.exchange(true)) {
    swap_staged_update(*cell);
    g_swap_done.store(true);
  }
  engine::set_exit_phase("exit");
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(base::clock().steady_now() - began).count();
  log_line(fmt::format("exit: steps done in {} ms", ms));
}

base::Result<void> relaunch_program(const fs::path& program,
                                    const std::vector<std::pair<std::string, std::string>>& extra) {
  release_instance_lock();

  auto arguments = process_arguments();
  if (arguments.empty()) {
    arguments.push_back(program.string());
  } else {
    arguments.front() = program.string();
  }

  // The environment as "NAME=value" entries.
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  auto name_of = [](const std::string& entry) { return std::string_view(entry).substr(0, entry.find('=')); };
  auto value_of = [](const std::string& entry) {
    const auto eq = entry.find('=');
    return eq == std::string::npos ? std::string_view() : std::string_view(entry).substr(eq + 1);
  };
  auto drop = [&](auto&& unwanted) { std::erase_if(env, unwanted); };
  auto set = [&](const std::string& name, const std::string& value) {
    drop([&](const std::string& entry) { return name_of(entry) == name; });
    env.push_back(name + "=" + value);
  };

  set("TOLVAR_WAIT_PID", std::to_string(::getpid()));
  // Whatever points into the AppImage's mount (library paths and the like)
  // would point nowhere once this process is gone.
  if (const char* appdir = std::getenv("APPDIR"); appdir != nullptr && *appdir != '\0') {
    const std::string mount(appdir);
    drop([&](const std::string& entry) { return value_of(entry).find(mount) != std::string_view::npos; });
  }
  for (const char* name : {"APPIMAGE", "APPDIR", "ARGV0", "OWD"}) {
    drop([&](const std::string& entry) { return name_of(entry) == name; });
  }
  for (const auto& [name, value] : extra) set(name, value);

  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t child = 0;
  // The new program blocks the stop signals itself; it mustn't inherit ours.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  const sigset_t mask = base::mask_for_children();
  ::posix_spawnattr_setsigmask(&attr, &mask);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int err = ::posix_spawn(&child, program.c_str(), nullptr, &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  if (err != 0) return std::unexpected(base::from_error_code(std::error_code(err, std::generic_category())));
  return {};
}

void end_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

namespace detail {
void reset_exit_flags_for_test() {
  g_swap_started.store(false);
  g_swap_done.store(false);
  g_relaunch_requested.store(false);
}
void claim_swap_for_test(bool done) {
  g_swap_started.store(true);
  g_swap_done.store(done);
}
}  // namespace detail

}  // namespace tolvar::app
