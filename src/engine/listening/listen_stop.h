#pragma once
// The stop and wake-up of the background listening pass: the engine's exit
// sets the stop and wakes every waiter, so that the pass ends.

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tolvar::engine::listening {

struct ListenPassStop {
  std::atomic<bool> stop{false};
  std::mutex lock;
  bool wake = false;
  std::condition_variable wakeup;
};

// The process-wide one.
ListenPassStop& listen_pass_stop();

// Sets the stop flag and wakes every waiter.
void stop_listen_pass();

}  // namespace tolvar::engine::listening
