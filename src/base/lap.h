#pragma once
// Times the steps of a long piece of work into the log, one line a step.

#include <chrono>
#include <string>
#include <string_view>

namespace tolvar::base {

class LapTimer {
 public:
  explicit LapTimer(std::string name);
  // Logs "perf: {name} {step} {ms} ms" since the last lap and starts the next.
  void lap(std::string_view step);

 private:
  std::string name_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tolvar::base
