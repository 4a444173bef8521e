#include "engine/sharing/web_share.h"

#include <mutex>
#include <utility>

#include "engine/events.h"

namespace tolvar::engine::sharing {

namespace {

struct SenderSlot {
  std::mutex lock;
  std::optional<base::Sender<WebShareNudge>> sender;
};

SenderSlot& sender_slot() {
  // Never destroyed: hooks may still nudge while the process exits.
  static auto* const slot = new SenderSlot;
  return *slot;
}

}  // namespace

void set_web_share_sender(std::optional<base::Sender<WebShareNudge>> sender) {
  auto& slot = sender_slot();
  std::optional<base::Sender<WebShareNudge>> old;
  std::lock_guard lock(slot.lock);
  old = std::exchange(slot.sender, std::move(sender));
}

void nudge_web_share(std::uint8_t kind, std::uint8_t flag) {
  auto& slot = sender_slot();
  std::lock_guard lock(slot.lock);
  if (slot.sender) slot.sender->send(WebShareNudge{kind, flag});
}

void web_link_code_hook() {
  publish_event(EngineEvent::WebShare{std::nullopt});
  nudge_web_share(6);
}

void web_avatar_hook() { nudge_web_share(5); }

void web_account_hook() { nudge_web_share(8); }

void web_push_soon_hook() { nudge_web_share(3); }

void web_share_switches_hook(std::uint8_t ratings, std::uint8_t owned) { nudge_web_share(ratings, owned); }

}  // namespace tolvar::engine::sharing
