#include "ui/shell/event_channel_slot.h"

#include <mutex>
#include <utility>

namespace tolvar::ui {

namespace {

struct Slot {
  std::mutex lock;
  std::shared_ptr<engine::EventChannel> channel;
};

Slot& slot() {
  static auto* const s = new Slot();
  return *s;
}

}  // namespace

void store_event_channel(std::shared_ptr<engine::EventChannel> channel) {
  std::lock_guard lock(slot().lock);
  slot().channel = std::move(channel);
}

std::shared_ptr<engine::EventChannel> take_event_channel() {
  std::lock_guard lock(slot().lock);
  return std::exchange(slot().channel, nullptr);
}

}  // namespace tolvar::ui
