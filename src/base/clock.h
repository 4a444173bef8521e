#pragma once
// Wall-clock and monotonic time through a seam, so that tests need no sleeping.

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace tolvar::base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;

  // Whole unix seconds and milliseconds; 0 when the clock reads before 1970.
  std::int64_t unix_seconds() const;
  std::int64_t unix_millis() const;
};

// The clock the program reads: the system's, unless a test installed another.
const Clock& clock();
const Clock& system_clock();

// Waits until `deadline` on the program's clock, looking at it every 50 ms
// (the clock may be a test's); false when asked to stop first.
bool wait_on_clock(std::stop_token stop, std::chrono::steady_clock::time_point deadline);

// Installs `c` as the program's clock while it lives (tests only).
class ScopedClock {
 public:
  explicit ScopedClock(const Clock& c);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const Clock* previous_;
};

// A clock that moves only when told to.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{})
      : wall_(start) {}
  std::chrono::system_clock::time_point now() const override { return wall_; }
  std::chrono::steady_clock::time_point steady_now() const override { return steady_; }
  void advance(std::chrono::nanoseconds d) {
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    steady_ += d;
  }
  void set_wall(std::chrono::system_clock::time_point t) { wall_ = t; }

 private:
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_{};
};

}  // namespace tolvar::base
