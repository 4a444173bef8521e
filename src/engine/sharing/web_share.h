#pragma once
// Nudges for the website-sharing worker: (kind, flag) byte pairs on its
// channel. The worker puts its sending side in one process-wide slot while it
// runs; with the slot empty a nudge is dropped without a word.

#include <cstdint>
#include <optional>

#include "base/channel.h"

namespace tolvar::engine::sharing {

struct WebShareNudge {
  // 0–2 new sharing switches, 3 push again soon, 4 the Library's albums
  // changed, 5 the profile picture changed, 6 fetch a new link code,
  // 8 reload account.json.
  std::uint8_t kind = 0;
  // Read by the worker only for kinds 0–2 (0 off, 1 on, 2 unchanged).
  std::uint8_t flag = 0;
  friend bool operator==(const WebShareNudge&, const WebShareNudge&) = default;
};

inline constexpr std::uint8_t kAlbumsChanged = 4;

// The worker fills the slot when it starts and empties it (none) when it ends.
void set_web_share_sender(std::optional<base::Sender<WebShareNudge>> sender);

// Sends the pair when the worker runs; a failed send is ignored.
void nudge_web_share(std::uint8_t kind, std::uint8_t flag = 0);

// The account screen's hooks.
// Clears the shown link code (engine event 52 without a code), then asks for a new one.
void web_link_code_hook();
void web_avatar_hook();
void web_account_hook();
void web_push_soon_hook();
// Each 0 off, 1 on, 2 unchanged.
void web_share_switches_hook(std::uint8_t ratings, std::uint8_t owned);

}  // namespace tolvar::engine::sharing
