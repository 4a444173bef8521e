#pragma once
// Thread "store": the library database's main worker. It opens its own
// connection, settles what an earlier run left behind, then runs the jobs of
// the store channel one at a time for as long as the program runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/layout/galaxy_view.h"
#include "core/store/store.h"
#include "engine/jobs.h"
#include "engine/worker_context.h"
#include "engine/worker_events.h"

namespace tolvar::engine {

// What `engine_start` hands thread "store".
struct StoreThreadInputs {
  std::shared_ptr<const WorkerContext> context;
  JobReceiver jobs;
  std::shared_ptr<std::atomic<bool>> scan_cancel;
  // Once set, jobs that the next start redoes are dropped unrun.
  std::shared_ptr<std::atomic<bool>> closing;
  // Whether the exit may give up waiting for the job now running.
  std::shared_ptr<std::atomic<bool>> kind_abandonable;
  std::shared_ptr<std::atomic<std::uint64_t>> queued_saves;
  std::shared_ptr<std::mutex> event_lock;
};

// The thread's entry: logs where the library and the keys are, then runs
// `store_worker_main`. Returns once the store channel is closed and drained;
// nothing escapes it.
void store_thread_main(StoreThreadInputs inputs);

// Start-up, then the job loop.
void store_worker_main(StoreThreadInputs inputs);

// What thread "store" keeps for its whole life; the job bodies work on it.
struct StoreWorker {
  StoreThreadInputs in;
  core::store::Store store;
  // Taken once the store is open; start-up steps report relative to it.
  std::chrono::steady_clock::time_point started;
  // The galaxy's chart in memory, or none (a start that used the saved
  // chart again holds none until a job needs one).
  std::unique_ptr<core::layout::GalaxyChart> chart;
  // Jobs a scan took off the channel while it ran; they run before the
  // channel is read again.
  std::deque<Job> deferred_jobs;
  // Labels of the jobs that changed the galaxy since the map was last restamped.
  std::vector<std::string> restamp;
  WorkerEventContext events;

  void publish(EngineEvent event) { worker_event(events, std::move(event)); }
};

// Why the job can't run now: the texts of a move of the music folders or of
// the account's hold on this device, as the user reads them.
inline constexpr std::string_view kFoldersMovingText = "Your music folders are being moved. Try again once that's done.";
inline constexpr std::string_view kAccountHoldText =
    "Waiting for your account's settings. Tolvar scans once they arrive.";

// The account holds this device: the switch, or the preference "account_hold"
// being JSON true.
bool account_holds_device();

}  // namespace tolvar::engine
