#include "engine/worker_events.h"

namespace tolvar::engine {

namespace {

struct SaveOutcomeSlot {
  std::mutex lock;
  std::optional<SaveOutcomeNote> note;
};

// Never destroyed: a store thread left running at exit may still publish.
SaveOutcomeSlot& save_outcome_slot() {
  static auto* const slot = new SaveOutcomeSlot;
  return *slot;
}

}  // namespace

void publish_locked(std::mutex& event_lock, EngineEvent event) {
  std::lock_guard lock(event_lock);
  publish_event(std::move(event));
}

void worker_event(WorkerEventContext& context, EngineEvent event) {
  if (event.get<EngineEvent::Galaxy>()) context.galaxy_published = true;
  if (context.save_and_file) {
    if (auto* status = event.get<EngineEvent::SaveStatus>()) {
      auto& slot = save_outcome_slot();
      std::lock_guard lock(slot.lock);
      slot.note = SaveOutcomeNote{status->failed, status->text};
    }
  }
  publish_locked(*context.event_lock, std::move(event));
}

std::optional<SaveOutcomeNote> last_save_outcome() {
  auto& slot = save_outcome_slot();
  std::lock_guard lock(slot.lock);
  return slot.note;
}

void clear_last_save_outcome() {
  auto& slot = save_outcome_slot();
  std::lock_guard lock(slot.lock);
  slot.note.reset();
}

namespace detail {
void clear_last_save_outcome_for_test() { clear_last_save_outcome(); }
}  // namespace detail

}  // namespace tolvar::engine
