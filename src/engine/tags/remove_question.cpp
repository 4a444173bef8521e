#include "engine/tags/remove_question.h"

#include "engine/jobs.h"

namespace tolvar::engine::tags {

namespace {

struct PendingRemoval {
  std::mutex lock;
  std::optional<library::RemovalRequest> request;
};

PendingRemoval& pending_removal() {
  // Never destroyed: a removal may be confirmed while the process exits.
  static auto* const slot = new PendingRemoval;
  return *slot;
}

}  // namespace

base::Result<RemoveQuestion> build_remove_question(const std::vector<std::int64_t>&, const std::string&) {
  return base::fail(std::string(kNotAvailableYet));
}

void set_remove_prompt(std::optional<library::RemovalRequest> request) {
  auto& slot = pending_removal();
  std::optional<library::RemovalRequest> old;
  {
    std::lock_guard lock(slot.lock);
    old = std::exchange(slot.request, std::move(request));
  }
}

std::optional<library::RemovalRequest> take_pending_removal() {
  auto& slot = pending_removal();
  std::lock_guard lock(slot.lock);
  return std::exchange(slot.request, std::nullopt);
}

}  // namespace tolvar::engine::tags
