#include "base/lap.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"

namespace tolvar::base {

LapTimer::LapTimer(std::string name) : name_(std::move(name)), start_(clock().steady_now()) {}

void LapTimer::lap(std::string_view step) {
  const auto now = clock().steady_now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
  log_line(fmt::format("perf: {} {} {} ms", name_, step, ms));
  start_ = now;
}

}  // namespace tolvar::base
