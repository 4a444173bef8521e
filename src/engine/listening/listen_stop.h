#pragma once
// The control state of the background listening pass: its stop, its wake-up,
// the user's answer and mode, and what the player and the store worker tell
// it. Every writer that wants the pass to react wakes it; every wait of the
// pass ends at a wake, so a stop is never held up by a wait.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/env.h"

namespace tolvar::engine::listening {

struct ListenPassStop {
  std::atomic<bool> stop{false};
  std::mutex lock;
  bool wake = false;
  std::condition_variable wakeup;
};

// The process-wide one.
ListenPassStop& listen_pass_stop();

// Sets the stop flag and wakes every waiter.
void stop_listen_pass();

// Takes the wake lock, sets the woken flag and notifies the pass.
void wake_listen_pass();

// Waits until woken or the time is up, then clears the woken flag; at once
// when a wake came while the pass was busy. True when woken.
bool wait_for_wake(std::chrono::nanoseconds timeout);

// The player: whether music plays and the path of the song. When playback
// has just stopped on a weak machine the pass is woken (it holds while a
// weak machine plays).
void note_now_playing(bool playing, std::optional<std::string> path);
bool music_playing();
std::optional<std::string> now_playing_path();

// After a scan placed new songs: wakes the pass only during its idle wait.
void wake_listen_if_idle();
void set_idle_waiting(bool on);

// 0 normal, 1 gentle, 2 paused.
std::uint8_t listen_mode_get();
void set_listen_mode(std::uint8_t mode);
// Sets the mode, notes it for settings sync, writes the view preference
// (a failure is only logged) and wakes the pass.
void save_listen_mode(std::uint8_t mode);
// The view preference `listen_mode`: 1 or 2 as given, anything else 0.
std::uint8_t listen_mode_from_prefs();

// The user's answer to "start listening now?": 0 none yet, 1 start, 2 not now.
enum : std::uint8_t { kAnswerNone = 0, kAnswerStart = 1, kAnswerNotNow = 2 };
std::uint8_t listen_answer();
void record_listen_answer(bool start);
// The pass itself only turns "none" into "start" (songs asked again count as
// consent); Re-embed all sets "start" over anything.
void consent_to_listen(bool over_not_now);

// Fixed when the pass starts.
void set_device_verdict(std::uint8_t coverage_share, bool weak_device);
std::optional<std::uint8_t> coverage_share();
bool weak_device();

// Kept by the store worker while a Reprocess runs.
void set_reprocess_running(bool on);
bool reprocess_running();

// TOLVAR_LISTEN_DELAY_S: seconds before the pass starts (a whole number, an
// optional "+"); anything else 10.
std::chrono::seconds listen_delay(const base::Env& vars = base::process_env());
// TOLVAR_LISTEN_ASK_S: how many seconds of work the pass may take on without
// asking first (a decimal number); anything else 300.
double listen_ask_limit(const base::Env& vars = base::process_env());
// Asked first when no answer was given and the estimate is over the limit.
bool should_ask_first(std::uint64_t waiting, double secs_per_song, double limit);

namespace detail {
// Tests only: every flag and value back to how the process starts.
void reset_listen_control_for_test();
}  // namespace detail

}  // namespace tolvar::engine::listening
