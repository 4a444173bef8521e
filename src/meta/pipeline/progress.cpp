#include "meta/pipeline/progress.h"

#include <array>
#include <cmath>

namespace tolvar::meta::pipeline {

std::string_view phase_label(std::uint8_t phase) {
  static constexpr std::array<std::string_view, 8> kLabels{
      "Scanning files", "Reading files",        "Identifying",         "Popularity",
      "Reading what people say", "Charting the galaxy", "Filing into Library", "Comparing albums",
  };
  return phase < kLabels.size() ? kLabels[phase] : std::string_view{};
}

Progress charting_progress(double fraction, std::string text) {
  if (!(fraction > 0.0)) fraction = 0.0;  // NaN counts as nothing done
  if (fraction > 1.0) fraction = 1.0;
  return Progress{std::move(text), static_cast<std::uint64_t>(std::floor(fraction * 1000.0)), 1000, kPhaseCharting};
}

}  // namespace tolvar::meta::pipeline
