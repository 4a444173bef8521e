#include "meta/pipeline/tag_run.h"

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/thread.h"
#include "meta/pipeline/tag_stage.h"

namespace tolvar::meta::pipeline {

namespace {

constexpr std::size_t kLastfmWorkers = 3;

// Runs its action when the scope ends, also on the way out of an exception.
template <class F>
struct ScopeExit {
  F action;
  ~ScopeExit() { action(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

// The first unexpected failure of any worker, kept to fail the run after
// every thread has ended.
struct WorkerFailure {
  std::mutex lock;
  std::exception_ptr first;
  std::atomic<bool> happened{false};
  void keep(std::exception_ptr e) {
    std::lock_guard guard(lock);
    if (!first) first = std::move(e);
    happened.store(true);
  }
};

std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

void TagSlots::put_lastfm(std::size_t index, ServiceDetails details) {
  {
    std::lock_guard guard(lock_);
    slots_.at(index).lastfm = std::move(details);
  }
  ready_.notify_all();
}

void TagSlots::put_discogs(std::size_t index, ServiceDetails details) {
  {
    std::lock_guard guard(lock_);
    slots_.at(index).discogs = std::move(details);
  }
  ready_.notify_all();
}

void TagSlots::fill_lastfm_rest() {
  {
    std::lock_guard guard(lock_);
    for (auto& slot : slots_) {
      if (!slot.lastfm) slot.lastfm.emplace();
    }
  }
  ready_.notify_all();
}

void TagSlots::fill_discogs_rest() {
  {
    std::lock_guard guard(lock_);
    for (auto& slot : slots_) {
      if (!slot.discogs) slot.discogs.emplace();
    }
  }
  ready_.notify_all();
}

ServiceDetails TagSlots::take_finished(std::size_t index) {
  std::unique_lock guard(lock_);
  TagSlot& slot = slots_.at(index);
  ready_.wait(guard, [&] { return slot.lastfm.has_value() && slot.discogs.has_value(); });
  ServiceDetails out = std::move(*slot.lastfm);
  ServiceDetails discogs = std::move(*slot.discogs);
  slot.lastfm.reset();
  slot.discogs.reset();
  guard.unlock();
  out.merge(discogs);
  return out;
}

TagWorkerFetch tag_worker_fetch(const services::HttpClient& client, const TagKeys& keys, DetailsMemo& memo) {
  TagWorkerFetch fetch;
  if (keys.lastfm) {
    fetch.lastfm = [&client, key = *keys.lastfm, &memo](const TagWorkerItem& item) {
      return lastfm_track_details(client, key, memo, item.artist, item.title, item.album);
    };
  }
  if (keys.discogs) {
    fetch.discogs = [&client, auth = *keys.discogs, &memo](const TagWorkerItem& item) {
      return discogs_release_details(client, auth, memo, item.artist, item.album.value_or(""));
    };
  }
  return fetch;
}

base::Result<void> run_tag_workers(const std::vector<TagWorkerItem>& items, const TagWorkerFetch& fetch,
                                   const StopFlag& stop, const TagSong& tag_song) {
  TagSlots slots(items.size());
  if (!fetch.lastfm) slots.fill_lastfm_rest();
  if (!fetch.discogs) slots.fill_discogs_rest();

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> lastfm_running{kLastfmWorkers};
  StopFlag ended{false};
  WorkerFailure failure;
  auto halted = [&] { return flag_set(stop) || flag_set(ended); };

  auto lastfm_worker = [&] {
    // Whatever way the worker ends, the last one out fills the halves that
    // nobody will deliver now.
    ScopeExit last_out{[&] {
      if (lastfm_running.fetch_sub(1) == 1) slots.fill_lastfm_rest();
    }};
    try {
      for (std::size_t index = next.fetch_add(1); index < items.size() && !halted(); index = next.fetch_add(1)) {
        slots.put_lastfm(index, fetch.lastfm(items[index]));
      }
    } catch (...) {
      failure.keep(std::current_exception());
    }
  };
  auto discogs_worker = [&] {
    ScopeExit done{[&] { slots.fill_discogs_rest(); }};
    try {
      for (std::size_t index = 0; index < items.size() && !halted(); ++index) {
        slots.put_discogs(index, items[index].album ? fetch.discogs(items[index]) : ServiceDetails{});
      }
    } catch (...) {
      failure.keep(std::current_exception());
    }
  };

  std::vector<std::jthread> workers;
  std::optional<base::Error> start_error;
  try {
    if (fetch.lastfm) {
      for (std::size_t i = 0; i < kLastfmWorkers; ++i) workers.push_back(base::spawn_named("tag-lastfm", lastfm_worker));
    }
    if (fetch.discogs) workers.push_back(base::spawn_named("tag-discogs", discogs_worker));
  } catch (const std::system_error& e) {
    start_error = base::Error(std::string("could not start a tag worker: ") + e.what());
  }
  if (start_error) {
    // No song is tagged: the workers that did start stop at once.
    ended.store(true);
    for (auto& worker : workers) worker.join();
    return std::unexpected(std::move(*start_error));
  }

  base::Result<void> outcome;
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (flag_set(stop) || failure.happened.load()) break;
    ServiceDetails worker = slots.take_finished(index);
    // A half filled for a worker that failed is no answer: the song waits.
    if (failure.happened.load()) break;
    outcome = tag_song(index, std::move(worker));
    if (!outcome) break;
  }
  // Before any join: otherwise the workers would fetch the rest of the batch.
  ended.store(true);
  for (auto& worker : workers) worker.join();
  if (failure.first) return base::fail("tag worker failed: " + describe(failure.first));
  return outcome;
}

}  // namespace tolvar::meta::pipeline
