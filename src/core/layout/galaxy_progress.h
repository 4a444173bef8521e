#pragma once
// A galaxy run's progress: one rising fraction and a modest stream of
// callbacks, and the texts its stages report.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/layout/space_layout.h"

namespace tolvar::core::layout {

// The caller's sink: (text, fraction 0..1).
using ProgressFn = std::function<void(std::string_view, float)>;

class Progress {
 public:
  explicit Progress(ProgressFn callback);
  // Counts the run as having reported just now, so the first reports within
  // 50 ms are dropped (placing one song starts so).
  static Progress reported_now(ProgressFn callback);

  // Raises the fraction to `fraction` (limited to 0..1; NaN keeps it) and
  // hands the text on unless the last callback was under 50 ms ago and the
  // fraction is below 1.
  void report(std::string_view text, float fraction);
  float fraction() const { return fraction_; }

 private:
  ProgressFn callback_;
  std::optional<std::chrono::steady_clock::time_point> last_report_;
  float fraction_ = 0.0f;
};

inline constexpr std::chrono::milliseconds kProgressInterval{50};

// "1,234,567".
std::string group_digits(std::uint64_t n);

// The space layout's events mapped into [low, high] of the run, worded with
// the space's label ("sound", "text").
LayoutProgressFn layout_progress(Progress& progress, std::string label, float low, float high);

// Placing one song: its sound settling fills 0.1..0.45, its text 0.45..0.8.
void neighbour_progress_sound(Progress& progress, float x);
void neighbour_progress_text(Progress& progress, float x);

}  // namespace tolvar::core::layout
