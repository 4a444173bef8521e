#include "engine/scan_requests.h"

#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "engine/events.h"
#include "engine/job_queue.h"
#include "engine/settings/view_prefs.h"

namespace tolvar::engine {

namespace {

constexpr auto kQuietCheck = std::chrono::milliseconds(500);
constexpr std::int64_t kDropImportGraceSeconds = 15;
constexpr auto kScanRunningWait = std::chrono::seconds(5);

struct RaiseSlot {
  std::mutex lock;
  std::function<void()> raise;
};
RaiseSlot& raise_slot() {
  static auto* const slot = new RaiseSlot;
  return *slot;
}

std::optional<std::string> refuse(std::string text) {
  publish_event(EngineEvent::ScanState{EngineEvent::ScanState::State::refused, text});
  return text;
}

void log_drop_takes_them() { base::log_line("watch: a drop's scan takes these files"); }

}  // namespace

std::optional<std::string> request_scan() {
  if (library_open_failed()) return refuse("The library couldn't be opened, so there's nothing to scan into.");
  if (!store_is_open()) return refuse("The library isn't open yet.");
  if (!try_begin_scan()) return refuse("A scan is already running.");
  send_job(Job::Scan{});
  publish_event(EngineEvent::ScanState{EngineEvent::ScanState::State::started, {}});
  return std::nullopt;
}

void cancel_scan() {
  if (drop_import_state().running.load()) {
    // The import of dropped files stops on the same flag as a scan.
    base::log_line("drop: cancel asked");
  }
  if (auto flag = scan_cancel()) flag->store(true);
  publish_event(EngineEvent::ScanState{EngineEvent::ScanState::State::cancelling, {}});
}

DropImportState& drop_import_state() {
  static auto* const state = new DropImportState;
  return *state;
}

void install_watched_folders_changed(std::function<void()> raise) {
  auto& slot = raise_slot();
  std::lock_guard lock(slot.lock);
  slot.raise = std::move(raise);
}

WatchTriggerHooks default_watch_trigger_hooks() {
  return WatchTriggerHooks{
      .sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); },
      .raise =
          [] {
            std::function<void()> raise;
            {
              auto& slot = raise_slot();
              std::lock_guard lock(slot.lock);
              raise = slot.raise;
            }
            if (raise) raise();
          },
  };
}

void watch_scan_trigger(const WatchTriggerHooks& hooks) {
  auto& drop = drop_import_state();
  if (drop.running.load()) return log_drop_takes_them();
  for (;;) {
    const auto now = base::clock().now();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::int64_t since_drop = std::max<std::int64_t>(seconds - drop.last_end.load(), 0);
    if (now.time_since_epoch().count() < 0 || since_drop < kDropImportGraceSeconds) return log_drop_takes_them();
    if (!scan_running()) break;
    hooks.sleep(kScanRunningWait);
    if (drop.running.load()) return log_drop_takes_them();
  }
  if (hooks.raise) hooks.raise();
}

void watch_thread_body(base::Channel<std::string>& arrivals, const WatchTriggerHooks& hooks) {
  while (auto first = arrivals.recv()) {
    base::log_line(fmt::format("watch: new file {}", *first));
    auto last_arrival = base::clock().steady_now();
    for (;;) {
      auto next = arrivals.wait_for(kQuietCheck);
      if (next.closed) return;  // the files of this burst start no scan
      if (next.value) {
        last_arrival = base::clock().steady_now();
        continue;
      }
      const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(base::clock().steady_now() - last_arrival);
      if (quiet.count() <= 2) continue;
      watch_scan_trigger(hooks);
      break;
    }
  }
}

bool watch_folders_on() {
  auto value = settings::view_pref("watch_folders");
  return !(value && value->is_boolean() && !value->get<bool>());
}

}  // namespace tolvar::engine
