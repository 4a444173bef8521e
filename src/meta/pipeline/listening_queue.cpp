#include "meta/pipeline/listening_queue.h"

#include <mutex>

namespace tolvar::meta::pipeline {
namespace {
std::mutex queue_lock;
std::vector<std::int64_t>& queue() {
  static std::vector<std::int64_t> q;
  return q;
}
}  // namespace

void set_listening_queue(std::vector<std::int64_t> track_ids) {
  std::lock_guard lock(queue_lock);
  queue() = std::move(track_ids);
}

std::vector<std::int64_t> listening_queue_snapshot() {
  std::lock_guard lock(queue_lock);
  return queue();
}

}  // namespace tolvar::meta::pipeline
