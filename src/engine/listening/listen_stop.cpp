#include "engine/listening/listen_stop.h"

namespace tolvar::engine::listening {

ListenPassStop& listen_pass_stop() {
  // Never destroyed: the pass may still wait on it while the process exits.
  static auto* const stop = new ListenPassStop;
  return *stop;
}

void stop_listen_pass() {
  auto& s = listen_pass_stop();
  s.stop.store(true);
  {
    std::lock_guard lock(s.lock);
    s.wake = true;
  }
  s.wakeup.notify_all();
}

}  // namespace tolvar::engine::listening
