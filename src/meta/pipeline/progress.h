#pragma once
// How long jobs report progress, and what their stoppable steps give back.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolvar::meta::pipeline {

enum Phase : std::uint8_t {
  kPhaseScanning = 0,
  kPhaseReading = 1,
  kPhaseIdentifying = 2,
  kPhasePopularity = 3,
  kPhaseReadingOpinions = 4,
  kPhaseCharting = 5,
  kPhaseFiling = 6,
  kPhaseComparing = 7,
};

struct Progress {
  std::string text;  // the current file's path, or empty
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint8_t phase = kPhaseScanning;
  friend bool operator==(const Progress&, const Progress&) = default;
};

// The label the front end shows for a phase ("Scanning files" …); empty for
// an index past the table.
std::string_view phase_label(std::uint8_t phase);

// Takes each report; which reporter a job uses and how often it publishes is
// the store worker's business.
using ProgressReporter = std::function<void(const Progress&)>;

// A job's stop flag: another thread raises it, the job reads it between songs.
using StopFlag = std::atomic<bool>;
inline bool flag_set(const StopFlag& flag) { return flag.load(std::memory_order_relaxed); }

// A stoppable step: an error, or true to carry on and false when it ended on
// a stop request.
using StepResult = base::Result<bool>;

// A galaxy-refresh report: total 1000, done the fraction (clamped to 0..1) in
// thousandths.
Progress charting_progress(double fraction, std::string text);

}  // namespace tolvar::meta::pipeline
