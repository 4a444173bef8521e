#include "ui/shell/hang_watch.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/thread.h"
#include "engine/job_queue.h"
#include "engine/startup_services.h"
#include "ui/shell/dispatch.h"
#include "ui/shell/shell_tables.h"

namespace tolvar::ui {

namespace {

std::atomic<std::uint64_t> ui_beat_count{0};
std::atomic<std::uint64_t> page_beat_count{0};
// A late value only shifts a decision by one check.
std::atomic<bool> page_visible{false};

std::mutex& screen_lock() {
  static std::mutex lock;
  return lock;
}
std::string& current_screen() {
  static auto* const screen = new std::string();
  return *screen;
}

void hang_beat(Call& call) {
  auto visible = arg<bool>(call, "visible");
  if (!arg_ok(call, visible)) return;
  auto screen = arg<std::string>(call, "screen");
  if (!arg_ok(call, screen)) return;
  note_page_beat(*visible, *screen);
  call.reply_null();
}

const std::array<CommandEntry, 1> kHangCommands = {{
    {kHangCommandSpecs[0], hang_beat},
}};

void hang_watch_loop(AppHandlePtr app, StackSampler stack_sampler) {
  HangTracker ui;
  HangTracker page;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string screen;
    {
      std::lock_guard lock(screen_lock());
      screen = current_screen();
    }
    for (const auto& line : hang_check(ui, page, ui_beat_count.load(), page_beat_count.load(), page_visible.load(),
                                       stack_sampler, screen)) {
      base::log_line(line);
    }
    if (!app->run_on_main([] { ui_beat_count.fetch_add(1); })) return;
  }
}

}  // namespace

std::vector<std::string> hang_check(HangTracker& ui, HangTracker& page, std::uint64_t ui_count,
                                    std::uint64_t page_count, bool visible, const StackSampler& stack_sampler,
                                    std::string_view screen) {
  std::vector<std::string> lines;
  bool page_check_allowed = false;

  if (ui_count == 0) {
    page_check_allowed = visible && ui.stale == 0 && !ui.reported;
  } else if (ui_count == ui.last) {
    ++ui.stale;
    if (ui.stale == kHangChecks && !ui.reported) {
      ui.reported = true;
      std::string stack = stack_sampler ? stack_sampler() : std::string();
      lines.push_back(fmt::format("UI thread not answering for {} s (exit step: \"{}\", library worker: {}); its stack: {}",
                                  kHangChecks, engine::current_exit_phase(), engine::current_job_label(), stack));
    }
  } else {
    auto old_stale = ui.stale;
    bool was_reported = ui.reported;
    ui.last = ui_count;
    ui.stale = 0;
    ui.reported = false;
    if (was_reported) lines.push_back(fmt::format("UI thread answering again after about {} s", old_stale));
    page_check_allowed = visible;
  }

  if (page_count == 0) return lines;
  if (page_count != page.last) {
    auto old_stale = page.stale;
    bool was_reported = page.reported;
    page.last = page_count;
    page.stale = 0;
    page.reported = false;
    if (was_reported) lines.push_back(fmt::format("the window's page answering again after about {} s", old_stale));
  } else if (page_check_allowed) {
    ++page.stale;
    if (page.stale == kHangChecks && !page.reported) {
      page.reported = true;
      lines.push_back(fmt::format("the window's page not answering for {} s (screen: {})", kHangChecks, screen));
    }
  } else if (!page.reported) {
    page.stale = 0;
  }
  return lines;
}

void note_page_beat(bool visible, std::string_view screen) {
  page_visible.store(visible);
  {
    std::lock_guard lock(screen_lock());
    if (current_screen() != screen) current_screen().assign(screen);
  }
  page_beat_count.fetch_add(1);
}

PageBeatState page_beat_state() {
  std::lock_guard lock(screen_lock());
  return PageBeatState{page_beat_count.load(), page_visible.load(), current_screen()};
}

void hang_watch_start(AppHandlePtr app, StackSampler stack_sampler) {
  try {
    base::spawn_named("hang-watch", hang_watch_loop, std::move(app), std::move(stack_sampler)).detach();
  } catch (const std::system_error& e) {
    base::log_line(fmt::format("hang watch: not started: {}", e.what()));
  }
}

bool dispatch_hang(Call call) { return dispatch_among(kHangCommands, std::move(call)); }

}  // namespace tolvar::ui
