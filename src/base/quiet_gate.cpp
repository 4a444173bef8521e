#include "base/quiet_gate.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/log.h"

namespace tolvar::base {

namespace {

// Never destroyed: threads left running at exit may still wait on it.
struct QuietGate {
  std::mutex lock;
  std::condition_variable opened;
  bool held = false;
};
QuietGate& quiet_gate() {
  static auto* const gate = new QuietGate;
  return *gate;
}

std::atomic<std::int64_t> g_window_limit_ns{std::chrono::nanoseconds(kWindowWaitLimit).count()};

}  // namespace

void hold_background_work() {
  auto& gate = quiet_gate();
  std::lock_guard lock(gate.lock);
  gate.held = true;
}

void release_background_work() {
  auto& gate = quiet_gate();
  {
    std::lock_guard lock(gate.lock);
    gate.held = false;
  }
  gate.opened.notify_all();
}

bool wait_for_background_work(std::chrono::milliseconds limit) {
  auto& gate = quiet_gate();
  std::unique_lock lock(gate.lock);
  return gate.opened.wait_for(lock, limit, [&] { return !gate.held; });
}

std::chrono::nanoseconds wait_background_gate(std::chrono::nanoseconds deadline) {
  // The condition variable waits in real time, so this measures real time
  // too, not the clock seam.
  const auto began = std::chrono::steady_clock::now();
  auto& gate = quiet_gate();
  std::unique_lock lock(gate.lock);
  while (gate.held) {
    const auto spent = std::chrono::steady_clock::now() - began;
    if (spent >= deadline) break;
    gate.opened.wait_for(lock, deadline - spent);
  }
  return std::chrono::steady_clock::now() - began;
}

std::chrono::nanoseconds window_wait_limit() { return std::chrono::nanoseconds(g_window_limit_ns.load()); }

void set_window_wait_limit(std::chrono::nanoseconds limit) { g_window_limit_ns.store(limit.count()); }

bool wait_for_window(std::string_view name) {
  const auto waited = wait_background_gate(window_wait_limit());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  if (ms < 1) return false;
  log_line(fmt::format("perf: {} waited {} ms for the window", name, ms));
  return true;
}

}  // namespace tolvar::base
