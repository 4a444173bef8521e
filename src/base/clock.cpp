#include "base/clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tolvar::base {

namespace {
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

const SystemClock kSystemClock;
std::atomic<const Clock*> g_clock{&kSystemClock};
}  // namespace

std::int64_t Clock::unix_seconds() const {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

std::int64_t Clock::unix_millis() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

const Clock& clock() { return *g_clock.load(std::memory_order_acquire); }
const Clock& system_clock() { return kSystemClock; }

ScopedClock::ScopedClock(const Clock& c) : previous_(g_clock.exchange(&c, std::memory_order_acq_rel)) {}
ScopedClock::~ScopedClock() { g_clock.store(previous_, std::memory_order_release); }

bool wait_on_clock(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
  constexpr std::chrono::milliseconds kClockLook{50};
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  while (!stop.stop_requested()) {
    if (clock().steady_now() >= deadline) return true;
    cv.wait_for(lock, stop, kClockLook, [] { return false; });
  }
  return false;
}

}  // namespace tolvar::base
