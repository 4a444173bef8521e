#include "engine/engine.h"

#include "engine/playcount_writer.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread.h"
#include "base/version.h"
#include "engine/edit_thread.h"
#include "engine/job_queue.h"
#include "engine/listening/listen_stop.h"
#include "engine/settings/places.h"
#include "engine/settings/folder_watch.h"
#include "engine/startup_services.h"
#include "engine/store_worker.h"

namespace tolvar::engine {

namespace {

using base::log_line;
using namespace std::chrono_literals;

// How long the exit waits for a job that the next start redoes.
constexpr auto kGiveUpAfter = 1500ms;
// How often the stop looks again.
constexpr auto kLookEvery = 10ms;

std::atomic<bool> g_store_abandoned{false};

void pause_for(const StopPause& pause, std::chrono::milliseconds d) {
  if (pause) {
    pause(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

// Starting a store thread is not optional: without it the library can't work.
template <class F>
std::jthread spawn_or_die(const char* name, const char* what, F&& body) {
  try {
    return base::spawn_named(name, std::forward<F>(body));
  } catch (const std::system_error& e) {
    log_line(fmt::format("{}: {}", what, e.what()));
    std::abort();
  }
}

}  // namespace

Engine engine_start(std::string_view version, const Storage& storage) {
  // Start-up has normally recorded the version already; the first one stays.
  base::set_app_version(version);
  log_start_banner(storage.data);
  // The write guard's state is process-wide and built on first use; nothing
  // to prepare here.

  settings::run_pending_restore(storage.data);
  Engine engine;
  engine.reset_outcome = settings::run_pending_reset(storage.data);
  const bool move_pending = settings::pending_move();
  settings::switch_todo_rules(storage.data);

  engine.watch = std::make_shared<settings::WatchState>();
  {
    std::lock_guard lock(engine.watch->lock);
    engine.watch->data_folders.push_back(storage.data);
    if (storage.paths) engine.watch->paths = *storage.paths;
  }

  auto [store_tx, store_rx] = job_channel();
  auto [edit_tx, edit_rx] = job_channel();
  auto queued_saves = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto scan_cancel = std::make_shared<std::atomic<bool>>(false);
  auto store_closing = std::make_shared<std::atomic<bool>>(false);
  auto edit_closing = std::make_shared<std::atomic<bool>>(false);
  auto kind_abandonable = std::make_shared<std::atomic<bool>>(false);
  auto store_ended = std::make_shared<std::atomic<bool>>(false);
  auto event_lock = std::make_shared<std::mutex>();
  auto context = std::make_shared<const WorkerContext>(WorkerContext{storage});

  queue::install(store_tx, edit_tx, queued_saves, scan_cancel);

  StoreThreads threads{
      .store_sender = store_tx,
      .edit_sender = edit_tx,
      .store_closing = store_closing,
      .edit_closing = edit_closing,
      .store_kind_abandonable = kind_abandonable,
      .queued_saves = queued_saves,
      .store_ended = store_ended,
      .edit_thread = {},
      .store_thread = {},
  };

  threads.edit_thread =
      spawn_or_die("store-edit", "spawn edit thread",
                   [context, rx = std::move(edit_rx), tx = store_tx, event_lock]() mutable {
                     edit_worker_main(std::move(context), std::move(rx), std::move(tx), std::move(event_lock));
                   });

  StoreThreadInputs inputs{
      .context = context,
      .jobs = std::move(store_rx),
      .scan_cancel = scan_cancel,
      .closing = store_closing,
      .kind_abandonable = kind_abandonable,
      .queued_saves = queued_saves,
      .event_lock = event_lock,
  };
  threads.store_thread =
      spawn_or_die("store", "spawn store thread", [inputs = std::move(inputs), store_ended]() mutable {
        store_thread_main(std::move(inputs));
        store_ended->store(true);
      });

  queue::raise_pending();
  store_tx.send(Job::Build{});

  engine.store.emplace(std::move(threads));

  settings::set_store_path(storage.db);
  if (storage.paths) {
    const auto& p = *storage.paths;
    settings::set_engine_places(p.inbox, p.library, std::nullopt);
    auto roots = settings::place_roots(p.inbox, false);
    for (auto& r : settings::place_roots(p.library, true)) roots.push_back(std::move(r));
    settings::set_engine_roots(p.inbox, std::move(roots));
  }
  settings::start_folder_watches(*engine.watch);
  settings::start_scan_at_start();
  if (move_pending) settings::finish_pending_move();
  return engine;
}

void stop_store_threads(StoreThreads& t, const StopPause& pause) {
  t.store_closing->store(true);
  t.edit_closing->store(true);
  queue::set_jobs_pending(true);

  listening::stop_listen_pass();

  // The channels close once the last sending side is gone; each thread then
  // finishes what it still has to run and ends. "store-edit" holds a sender
  // of the store channel, so it has to end first.
  t.store_sender.reset();
  t.edit_sender.reset();
  queue::clear();

  if (t.edit_thread.joinable()) t.edit_thread.join();

  const auto began = base::clock().steady_now();
  while (!t.store_ended->load()) {
    if (t.store_kind_abandonable->load() && t.queued_saves->load() == 0 &&
        base::clock().steady_now() - began >= kGiveUpAfter) {
      log_line(fmt::format("store: closing during \"{}\": left to end with Tolvar (a galaxy, scan or rescan is "
                           "redone next start; adds still queued are dropped)",
                           current_job_label()));
      // Never joined: the thread ends with the process. It owns everything it
      // touches except process-wide state, which is never destroyed.
      g_store_abandoned.store(true);
      if (t.store_thread.joinable()) t.store_thread.detach();
      return;
    }
    pause_for(pause, kLookEvery);
  }
  if (t.store_thread.joinable()) t.store_thread.join();
}

void stop_sync(sync::SyncPump& pump) {
  const auto began = base::clock().steady_now();
  pump.stop.store(true);
  std::string text;
  {
    std::lock_guard lock(pump.service_lock);
    if (!pump.service_started) {
      text = "sync: not started, nothing to stop";
    } else if (sync::stop_sync_service(pump)) {
      auto ms = std::chrono::floor<std::chrono::milliseconds>(base::clock().steady_now() - began).count();
      text = fmt::format("sync: stopped (worker ended in {} ms)", ms);
    } else {
      text = "sync: already stopped";
    }
  }
  log_line(text);
}

void engine_stop(Engine& engine, const StopPause& pause) {
  {
    auto& move = settings::folder_move_state();
    std::lock_guard lock(move.lock);
    if (move.running) {
      log_line("settings: closing: the Move to… under way stops at its next file");
      move.stop.store(true);
    }
  }

  settings::stop_folder_watches();

  exit_phase("store worker");
  if (engine.store) {
    stop_store_threads(*engine.store, pause);
    engine.store.reset();
  }

  exit_phase("sync");
  stop_sync(*sync::sync_api_dispatch());

  // A play-count pass still waiting or writing ends at its next file.
  stop_playcount_writer();

  exit_phase("file moves");
  if (auto moving = file_moves_under_way(); moving > 0) {
    log_line(fmt::format("store: closing: waiting for {} file move(s) still under way", moving));
    while (file_moves_under_way() > 0) pause_for(pause, kLookEvery);
  }
}

Engine::Engine(Engine&& other) noexcept
    : store(std::exchange(other.store, std::nullopt)),
      reset_outcome(std::move(other.reset_outcome)),
      watch(std::move(other.watch)) {}

Engine::~Engine() {
  if (store) stop_store_threads(*store);
}

bool store_thread_abandoned() { return g_store_abandoned.load(); }

}  // namespace tolvar::engine
