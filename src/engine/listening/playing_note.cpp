#include "engine/listening/playing_note.h"

#include <span>

#include "base/siphash.h"
#include "engine/listening/listen_stop.h"

namespace tolvar::engine::listening {

ListenPlayingNote& listen_playing_note() {
  // Never destroyed: the player's thread may still note while the process exits.
  static auto* const note = new ListenPlayingNote;
  return *note;
}

std::uint64_t playing_path_hash(std::string_view path) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
  return base::siphash13(bytes) | 1u;
}

void wake_listen_pass() {
  auto& pass = listen_pass_stop();
  {
    std::lock_guard lock(pass.lock);
    pass.wake = true;
  }
  pass.wakeup.notify_all();
}

}  // namespace tolvar::engine::listening
