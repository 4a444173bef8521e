#include "engine/pipeline_entries.h"

#include <mutex>
#include <optional>

namespace tolvar::engine {

namespace {

// The metadata pipeline's own entries, as they come. Every one not listed
// here stays empty, and its job says it can't do this yet.
PipelineEntries program_entries() { return PipelineEntries{}; }

struct Slot {
  std::mutex lock;
  std::optional<PipelineEntries> replaced;
};

Slot& slot() {
  static auto* const s = new Slot;
  return *s;
}

}  // namespace

PipelineEntries pipeline_entries() {
  static const PipelineEntries program = program_entries();
  auto& s = slot();
  std::lock_guard lock(s.lock);
  return s.replaced ? *s.replaced : program;
}

namespace detail {
void set_pipeline_entries_for_test(std::optional<PipelineEntries> entries) {
  auto& s = slot();
  std::lock_guard lock(s.lock);
  s.replaced = std::move(entries);
}
}  // namespace detail

}  // namespace tolvar::engine
