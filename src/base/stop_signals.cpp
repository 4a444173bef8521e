#include "base/stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/thread.h"

namespace tolvar::base {

namespace {

std::atomic<bool> g_blocked{false};
std::atomic<bool> g_watching{false};
std::atomic<bool> g_stop{false};
sigset_t g_mask_before;

// Never destroyed: thread "signals" may still use it while the process ends.
struct Handler {
  std::mutex lock;
  std::function<void()> run;
};
Handler& handler() {
  static auto* const h = new Handler;
  return *h;
}

void stop_arrived() {
  g_stop.store(true);
  log_line("exit: asked to stop by a signal");
  auto& h = handler();
  std::lock_guard lock(h.lock);
  if (h.run) h.run();
}

void watch(int fd) {
  set_current_thread_name("signals");
  for (;;) {
    signalfd_siginfo info{};
    const ssize_t n = ::read(fd, &info, sizeof info);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof info)) return;
    stop_arrived();
  }
}

sigset_t stop_set() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  return stops;
}

}  // namespace

void block_stop_signals() {
  if (g_blocked.exchange(true)) return;
  const sigset_t stops = stop_set();
  ::pthread_sigmask(SIG_BLOCK, &stops, &g_mask_before);
}

void watch_stop_signals() {
  if (g_watching.exchange(true)) return;
  block_stop_signals();
  const sigset_t stops = stop_set();
  const int fd = ::signalfd(-1, &stops, SFD_CLOEXEC);
  if (fd < 0) {
    // Without a signalfd the signals stay blocked and pending: the program
    // can then only be ended forcibly, which the next start reports.
    log_line("exit: stop signals can't be watched; Ctrl-C won't close Tolvar");
    return;
  }
  std::thread(watch, fd).detach();
}

bool stop_requested() { return g_stop.load(); }

void on_stop_signal(std::function<void()> run) {
  auto& h = handler();
  std::lock_guard lock(h.lock);
  h.run = std::move(run);
}

sigset_t mask_for_children() {
  if (g_blocked.load()) return g_mask_before;
  sigset_t now;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return now;
}

namespace detail {
void deliver_stop_for_test() { stop_arrived(); }
}  // namespace detail

}  // namespace tolvar::base
