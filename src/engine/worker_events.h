#pragma once
// How the store threads publish: every event of "store" and "store-edit"
// goes out under one shared lock, so the two threads' events reach the sink
// one whole event at a time, each thread's in its own order.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/events.h"

namespace tolvar::engine {

// What one store thread publishes with.
struct WorkerEventContext {
  // Shared by both store threads.
  std::shared_ptr<std::mutex> event_lock;
  // Set once this thread published a galaxy; a later scan decides from it
  // whether the saved chart still has to be sent.
  bool galaxy_published = false;
  // Set by the job loop while the running job is a save and file.
  bool save_and_file = false;
};

// Publishes one event of thread "store".
void worker_event(WorkerEventContext& context, EngineEvent event);

// Publishes one event under the shared lock (thread "store-edit").
void publish_locked(std::mutex& event_lock, EngineEvent event);

// How the last save and file ended, for the Inbox's save-and-file flow.
struct SaveOutcomeNote {
  bool failed = false;
  std::string text;
  friend bool operator==(const SaveOutcomeNote&, const SaveOutcomeNote&) = default;
};
std::optional<SaveOutcomeNote> last_save_outcome();
// Forgets the last outcome, so a new save and file reads only its own.
void clear_last_save_outcome();

namespace detail {
void clear_last_save_outcome_for_test();
}

}  // namespace tolvar::engine
