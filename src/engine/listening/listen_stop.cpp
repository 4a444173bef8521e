#include "engine/listening/listen_stop.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "core/settings/settings_sync.h"
#include "core/settings/view_prefs.h"
#include "engine/listening/playing_note.h"

namespace tolvar::engine::listening {

namespace {

std::atomic<std::uint8_t> g_mode{0};
std::atomic<std::uint8_t> g_answer{kAnswerNone};
std::atomic<bool> g_playing{false};
std::atomic<bool> g_idle_waiting{false};
std::atomic<bool> g_weak{false};
std::atomic<int> g_share{-1};  // -1: not set yet
std::atomic<bool> g_reprocess{false};

struct NowPlaying {
  std::mutex lock;
  std::optional<std::string> path;
  std::uint64_t hash = 0;
};
NowPlaying& now_playing() {
  static auto* const n = new NowPlaying;
  return *n;
}

std::optional<std::uint64_t> whole_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

ListenPassStop& listen_pass_stop() {
  // Never destroyed: the pass may still wait on it while the process exits.
  static auto* const stop = new ListenPassStop;
  return *stop;
}

void wake_listen_pass() {
  auto& s = listen_pass_stop();
  {
    std::lock_guard lock(s.lock);
    s.wake = true;
  }
  s.wakeup.notify_all();
}

void stop_listen_pass() {
  listen_pass_stop().stop.store(true);
  wake_listen_pass();
}

bool wait_for_wake(std::chrono::nanoseconds timeout) {
  auto& s = listen_pass_stop();
  std::unique_lock lock(s.lock);
  const bool woken = s.wakeup.wait_for(lock, timeout, [&] { return s.wake; });
  s.wake = false;
  return woken;
}

void note_now_playing(bool playing, std::optional<std::string> path) {
  const bool was_playing = g_playing.exchange(playing);
  {
    auto& n = now_playing();
    std::lock_guard lock(n.lock);
    if (!path) {
      n.path.reset();
      n.hash = 0;
    } else if (const std::uint64_t h = playing_path_hash(*path); !n.path || h != n.hash) {
      n.hash = h;
      n.path = std::move(path);
    }
  }
  if (was_playing && !playing && g_weak.load()) wake_listen_pass();
}

bool music_playing() { return g_playing.load(); }

std::optional<std::string> now_playing_path() {
  auto& n = now_playing();
  std::lock_guard lock(n.lock);
  return n.path;
}

void wake_listen_if_idle() {
  if (g_idle_waiting.load()) wake_listen_pass();
}
void set_idle_waiting(bool on) { g_idle_waiting.store(on); }

std::uint8_t listen_mode_get() { return g_mode.load(); }
void set_listen_mode(std::uint8_t mode) { g_mode.store(mode); }

void save_listen_mode(std::uint8_t mode) {
  set_listen_mode(mode);
  core::settings::settings_sync_note("set:view", "listen_mode", nlohmann::json(mode));
  if (auto written = core::settings::view_pref_write("listen_mode", nlohmann::json(mode)); !written) {
    base::log_line(fmt::format("listening: couldn't keep the listening mode: {}", written.error().chain()));
  }
  wake_listen_pass();
}

std::uint8_t listen_mode_from_prefs() {
  const auto value = core::settings::view_pref("listen_mode");
  if (!value || !value->is_number()) return 0;
  const double n = value->get<double>();
  return n == 1 ? 1 : n == 2 ? 2 : 0;
}

std::uint8_t listen_answer() { return g_answer.load(); }

void record_listen_answer(bool start) {
  g_answer.store(start ? kAnswerStart : kAnswerNotNow);
  wake_listen_pass();
}

void consent_to_listen(bool over_not_now) {
  if (over_not_now) {
    g_answer.store(kAnswerStart);
    return;
  }
  std::uint8_t none = kAnswerNone;
  g_answer.compare_exchange_strong(none, kAnswerStart);
}

void set_device_verdict(std::uint8_t share, bool weak) {
  g_share.store(share);
  g_weak.store(weak);
}
std::optional<std::uint8_t> coverage_share() {
  const int s = g_share.load();
  if (s < 0) return std::nullopt;
  return static_cast<std::uint8_t>(s);
}
bool weak_device() { return g_weak.load(); }

void set_reprocess_running(bool on) { g_reprocess.store(on); }
bool reprocess_running() { return g_reprocess.load(); }

std::chrono::seconds listen_delay(const base::Env& vars) {
  if (auto text = vars.get("TOLVAR_LISTEN_DELAY_S")) {
    // Capped so that the wait's deadline can't overflow; a day is already
    // far beyond any use.
    if (auto n = whole_number(*text)) return std::chrono::seconds(std::min<std::uint64_t>(*n, 86'400));
  }
  return std::chrono::seconds(10);
}

double listen_ask_limit(const base::Env& vars) {
  if (auto text = vars.get("TOLVAR_LISTEN_ASK_S")) {
    std::string_view s = *text;
    double d = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size() && std::isfinite(d)) return d;
  }
  return 300.0;
}

bool should_ask_first(std::uint64_t waiting, double secs_per_song, double limit) {
  return listen_answer() == kAnswerNone && static_cast<double>(waiting) * secs_per_song > limit;
}

namespace detail {
void reset_listen_control_for_test() {
  listen_pass_stop().stop.store(false);
  {
    std::lock_guard lock(listen_pass_stop().lock);
    listen_pass_stop().wake = false;
  }
  g_mode = 0;
  g_answer = kAnswerNone;
  g_playing = false;
  g_idle_waiting = false;
  g_weak = false;
  g_share = -1;
  g_reprocess = false;
  auto& n = now_playing();
  std::lock_guard lock(n.lock);
  n.path.reset();
  n.hash = 0;
}
}  // namespace detail

}  // namespace tolvar::engine::listening
