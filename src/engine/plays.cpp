#include "engine/plays.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread.h"
#include "core/store/store.h"
#include "engine/plugins/hub.h"
#include "meta/services/plays_bar.h"

namespace tolvar::engine {

namespace {

// The share of a song a play must reach to count, in per cent.
constexpr std::uint32_t kPlayBar = 50;
// Counted plays that come in a burst go out together.
constexpr std::chrono::seconds kSenderWait{10};

std::mutex g_recorder_lock;
std::shared_ptr<ListeningRecorder> g_recorder;

std::atomic<bool> g_sender_running{false};
std::atomic<std::uint64_t> g_senders_started{0};

// The sender's body. Uploading the counts isn't there yet: it waits for a
// burst of plays to settle and ends.
void plays_sender_main(std::chrono::steady_clock::time_point start_at) {
  base::wait_on_clock(std::stop_token{}, start_at);
}

}  // namespace

std::string_view play_source_text(PlaySource source) {
  switch (source) {
    case PlaySource::galaxy: return "galaxy";
    case PlaySource::album: return "album";
    case PlaySource::queue: return "queue";
    case PlaySource::autoplay: return "autoplay";
    case PlaySource::other: break;
  }
  return "other";
}

std::string_view play_end_text(PlayEnd end) {
  switch (end) {
    case PlayEnd::finished: return "finished";
    case PlayEnd::skipped: return "skipped";
    case PlayEnd::stopped: break;
  }
  return "stopped";
}

void set_listening_recorder(std::shared_ptr<ListeningRecorder> recorder) {
  std::lock_guard lock(g_recorder_lock);
  g_recorder = std::move(recorder);
}

void note_listen(core::store::Store& store, std::int64_t track_id, std::int64_t played_at, std::string_view end,
                 std::string_view source, double seconds) {
  std::shared_ptr<ListeningRecorder> recorder;
  {
    std::lock_guard lock(g_recorder_lock);
    recorder = g_recorder;
  }
  // The recorder's own work never runs under the slot's lock.
  if (recorder) recorder->record(store, track_id, played_at, end, source, seconds);
}

void record_play(core::store::Store& store, const PlayRecord& play) {
  const double seconds = static_cast<double>(play.seconds);
  if (auto inserted = store.record_play(play.track_id, play.played_at, seconds); !inserted) {
    base::log_line(fmt::format("record_play: {}", inserted.error().chain()));
  }
  note_listen(store, play.track_id, play.played_at, play_end_text(play.end), play_source_text(play.source), seconds);

  // A plugin that keeps play counts decides itself which plays count.
  if (auto hub = plugins::plugin_hub(); hub && !plugins::plugins_holding_permission(*hub, "playcount:write").empty()) {
    return;
  }
  const auto counted = meta::services::count_bar_play(store, play.track_id, play.played_at, kPlayBar, seconds);
  if (!counted) {
    base::log_line(fmt::format("plays: {}", counted.error().chain()));
    return;
  }
  if (*counted) start_plays_sender();
}

void start_plays_sender() {
  if (g_sender_running.exchange(true)) return;
  // Counted from the play that started it, not from when the thread runs.
  const auto start_at = base::clock().steady_now() + kSenderWait;
  try {
    std::jthread thread = base::spawn_named("plays-sender", [start_at] {
      struct ClearFlag {
        ~ClearFlag() { g_sender_running.store(false); }
      } clear;
      try {
        plays_sender_main(start_at);
      } catch (...) {
        base::log_line("plays: the sender failed");
      }
    });
    thread.detach();
    g_senders_started.fetch_add(1);
  } catch (const std::system_error&) {
    // The next counted play tries again.
    g_sender_running.store(false);
  }
}

bool plays_sender_running() { return g_sender_running.load(); }

namespace detail {
std::uint64_t plays_senders_started() { return g_senders_started.load(); }
}  // namespace detail

}  // namespace tolvar::engine
