#include "engine/pass_runners.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "core/folders/folder_state.h"
#include "engine/events.h"

namespace tolvar::engine {

namespace {

// The sidecar runner's two flags, running and again, in one value, so a
// request can never fall between the runner's last look and its end.
enum SidecarState : int { kIdle = 0, kRunning = 1, kAgain = 2 };
std::atomic<int> g_sidecar{kIdle};
std::atomic<bool> g_lyrics_running{false};

struct ListenSlot {
  std::mutex lock;
  std::function<void()> reset;
};
ListenSlot& listen_slot() {
  static auto* const slot = new ListenSlot;
  return *slot;
}

// Clears a running flag however the runner ends.
template <class Flag, auto kOff>
class RunningFlag {
 public:
  explicit RunningFlag(Flag& flag) : flag_(flag) {}
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
  ~RunningFlag() { flag_.exchange(kOff); }

 private:
  Flag& flag_;
};

void complete(const SidecarCompletion& completion, bool changed) {
  if (auto* callback = std::get_if<SidecarCallback>(&completion)) {
    if (callback->done) callback->done(changed);
  } else if (std::holds_alternative<SidecarEvent>(completion)) {
    publish_event(EngineEvent::LibraryNotice{EngineEvent::LibraryNotice::SidecarPassFinished{}});
  }
}

void sidecar_runner(const std::filesystem::path& db, const SidecarCompletion& completion, const SidecarPass& pass) {
  bool changed = false;
  {
    RunningFlag<std::atomic<int>, kIdle> guard(g_sidecar);
    for (;;) {
      g_sidecar.store(kRunning);  // "again" is taken up by this round
      if (auto result = pass(db); !result) {
        base::log_line(fmt::format("sidecars: {}", result.error().chain()));
      } else {
        changed = changed || *result;
      }
      if (core::folders::place_move_running()) break;
      int state = kRunning;
      if (g_sidecar.compare_exchange_strong(state, kIdle)) break;
      // Asked again while busy: once more, however many asked.
    }
  }
  complete(completion, changed);
}

}  // namespace

void request_sidecar_pass(std::filesystem::path db, SidecarCompletion completion, SidecarPass pass) {
  if (core::folders::place_move_running()) return;
  int state = g_sidecar.load();
  for (;;) {
    if (state == kAgain) return;
    if (state == kRunning) {
      if (g_sidecar.compare_exchange_weak(state, kAgain)) return;
      continue;
    }
    if (g_sidecar.compare_exchange_weak(state, kRunning)) break;
  }
  try {
    std::thread([db = std::move(db), completion = std::move(completion), pass = std::move(pass)] {
      sidecar_runner(db, completion, pass);
    }).detach();
  } catch (const std::system_error& e) {
    g_sidecar.store(kIdle);
    base::log_line(fmt::format("sidecars: no thread: {}", e.what()));
  }
}

namespace {
struct SidecarSlot {
  std::mutex lock;
  SidecarPass pass;
};
SidecarSlot& sidecar_slot() {
  static auto* const slot = new SidecarSlot;
  return *slot;
}
}  // namespace

void install_sidecar_pass(SidecarPass pass) {
  auto& slot = sidecar_slot();
  std::lock_guard lock(slot.lock);
  slot.pass = std::move(pass);
}

void sidecar_pass_spawn(const std::filesystem::path& db) {
  SidecarPass pass;
  {
    auto& slot = sidecar_slot();
    std::lock_guard lock(slot.lock);
    pass = slot.pass;
  }
  if (!pass) return;
  request_sidecar_pass(db, SidecarEvent{}, std::move(pass));
}

bool start_lyrics_pass(std::filesystem::path db, LyricsPass pass) {
  if (g_lyrics_running.exchange(true)) return false;
  try {
    std::thread([db = std::move(db), pass = std::move(pass)] {
      RunningFlag<std::atomic<bool>, false> guard(g_lyrics_running);
      if (auto result = pass(db); !result) base::log_line(fmt::format("lyrics: {}", result.error().chain()));
    }).detach();
  } catch (const std::system_error& e) {
    g_lyrics_running.store(false);
    base::log_line(fmt::format("lyrics: no thread: {}", e.what()));
    return false;
  }
  return true;
}

void install_listen_status_reset(std::function<void()> reset) {
  auto& slot = listen_slot();
  std::lock_guard lock(slot.lock);
  slot.reset = std::move(reset);
}

void listening_runner(const std::function<base::Result<void>()>& pass) {
  auto result = pass();
  if (result) return;
  base::log_line(fmt::format("listening: stopped: {}", result.error().chain()));
  std::function<void()> reset;
  {
    auto& slot = listen_slot();
    std::lock_guard lock(slot.lock);
    reset = slot.reset;
  }
  if (reset) reset();
}

bool sidecar_running() { return g_sidecar.load() != kIdle; }
bool lyrics_running() { return g_lyrics_running.load(); }

}  // namespace tolvar::engine
