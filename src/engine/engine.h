#pragma once
// The engine: started once by the program's start-up, it runs the recovery
// steps that must come before anything touches the library, creates the job
// queue and the store threads "store-edit" and "store", and queues the first
// job. Stopped once at exit, in the phases "store worker", "sync" and "file
// moves".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/jobs.h"
#include "engine/settings/start_steps.h"
#include "engine/storage.h"
#include "engine/sync/sync_pump.h"
#include "engine/worker_context.h"

namespace tolvar::engine {

// The store threads as the engine keeps them from start to stop.
struct StoreThreads {
  // The engine's own copies of the sending sides.
  std::optional<JobSender> store_sender;
  std::optional<JobSender> edit_sender;
  std::shared_ptr<std::atomic<bool>> store_closing;
  std::shared_ptr<std::atomic<bool>> edit_closing;
  // Set by thread "store" while its job may be given up at exit.
  std::shared_ptr<std::atomic<bool>> store_kind_abandonable;
  std::shared_ptr<std::atomic<std::uint64_t>> queued_saves;
  // Set as thread "store" ends; its join handle can't be asked without waiting.
  std::shared_ptr<std::atomic<bool>> store_ended;
  std::jthread edit_thread;
  std::jthread store_thread;
};

struct Engine {
  Engine() = default;
  Engine(Engine&& other) noexcept;
  Engine& operator=(Engine&&) = delete;
  // Stops the store threads when `engine_stop` never ran, rather than
  // waiting forever on threads whose channels never close.
  ~Engine();

  // Present from the start until the phase "store worker" of the stop.
  std::optional<StoreThreads> store;
  // The outcome of a pending library reset carried out at the start, for the
  // start-up screen.
  std::optional<std::string> reset_outcome;
  std::shared_ptr<settings::WatchState> watch;
};

// Starts the engine for the resolved storage. A store thread that can't be
// started ends the program at once.
Engine engine_start(std::string_view version, const Storage& storage);

// How the stop pauses between its looks at thread "store" and at the file
// moves. Empty: it sleeps. Tests step their clock instead.
using StopPause = std::function<void(std::chrono::milliseconds)>;

// Stops the store threads, the sync service and waits for the file moves, in
// that order, each phase announced to the exit watchdog. Thread "store" is
// given up after 1.5 s only while it runs a job the next start redoes and no
// save waits; it is then left to end with the process.
void engine_stop(Engine& engine, const StopPause& pause = {});

// The phase "store worker" alone.
void stop_store_threads(StoreThreads& threads, const StopPause& pause = {});

// The phase "sync": stops the sync service through its handle and logs how.
void stop_sync(sync::SyncPump& pump);

// Thread "store" was left running by the stop. The exit should then end the
// process without tearing down static objects that the thread may still use.
bool store_thread_abandoned();

}  // namespace tolvar::engine
