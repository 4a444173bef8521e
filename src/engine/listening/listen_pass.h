#pragma once
// The background listening pass: on its own thread it gives every song an
// audio vector of the current model, one waiting song at a time, holding
// while the music folders move, while a weak machine plays music or while
// the user said "not now", asking first when the work ahead is long, and
// handing the songs it heard to the store worker in batches.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "engine/listening/listen_status.h"

namespace tolvar::core::store {
class Store;
}
namespace tolvar::meta::pipeline {
struct ListenCtx;
}

namespace tolvar::engine::listening {

struct ListenPassInputs {
  std::filesystem::path library;  // the library database
  std::filesystem::path models;   // the folder holding the audio model
  std::filesystem::path data;     // the data folder: the cache's change mark lives there
  // Each status the pass reports, on the pass's thread; never the same twice in a row.
  std::function<void(const ListenStatus&)> status;
  // Songs heard here outside the managed folders, to be placed in the galaxy.
  std::function<void(std::vector<std::int64_t>)> placed;
  const base::Env* vars = &base::process_env();
  // Builds the pass's context on its store; none: `listen_ctx_new` with the
  // shared-cache client when one can be had.
  std::function<base::Result<meta::pipeline::ListenCtx>(core::store::Store&)> make_ctx;
};

// Runs until the stop; an error ends it early.
base::Result<void> listen_pass(const ListenPassInputs& inputs);

// Starts the pass on its thread "listening", once per process (a second
// call does nothing): the mode from the view preferences, the device file in
// the data folder. An error that ends the pass is logged and reported as Idle.
void start_listen_pass(ListenPassInputs inputs, const std::filesystem::path& data_folder, std::string version);

// The shared cache's change mark kept in `vectors-since.txt`: 0 when the
// file is missing, unreadable or not a number.
std::int64_t read_since_mark(const std::filesystem::path& data_folder);

// Songs heard here wait to be placed: handed over at 20, or once 15 s have
// passed since the last hand-over.
class PlacedBatch {
 public:
  explicit PlacedBatch(std::chrono::steady_clock::time_point now) : since_(now) {}
  void add(std::int64_t id) { ids_.push_back(id); }
  // The ids due now, if any; restarts the timer whenever 15 s have passed.
  std::optional<std::vector<std::int64_t>> due(std::chrono::steady_clock::time_point now);
  // Everything held, whatever the time; restarts the timer.
  std::optional<std::vector<std::int64_t>> take_all(std::chrono::steady_clock::time_point now);

 private:
  std::vector<std::int64_t> ids_;
  std::chrono::steady_clock::time_point since_;
};

// When the vectors computed here go to the shared cache: first a minute
// after the start, then every 5 minutes, every 5 seconds while a full load
// (50) was waiting, and backing off (600, 1200, 2400, then 3600 s) while the
// cache takes fewer than were waiting.
class UploadSchedule {
 public:
  explicit UploadSchedule(std::chrono::steady_clock::time_point now) : next_(now + std::chrono::seconds(60)) {}
  bool due(std::chrono::steady_clock::time_point now) const { return now >= next_; }
  void after(std::chrono::steady_clock::time_point now, std::uint64_t sent, std::uint64_t waiting);
  std::chrono::steady_clock::time_point next() const { return next_; }

 private:
  std::chrono::steady_clock::time_point next_;
  std::chrono::seconds interval_{300};
};

// Re-embed all: marks every song whose vector covers less than this
// machine's share to be heard again, counts as the user's consent when any
// song waits to be heard again, and wakes the pass. The number marked.
base::Result<std::uint64_t> relisten_all(const std::filesystem::path& library);

}  // namespace tolvar::engine::listening
