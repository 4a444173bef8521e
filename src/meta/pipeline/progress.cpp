#include "meta/pipeline/progress.h"

#include <array>
#include <cmath>

#include "meta/pipeline/release_steps.h"

namespace tolvar::meta::pipeline {

std::string_view phase_label(std::uint8_t phase) {
  static constexpr std::array<std::string_view, 8> kLabels{
      "Scanning files", "Reading files",        "Identifying",         "Popularity",
      "Reading what people say", "Charting the galaxy", "Filing into Library", "Comparing albums",
  };
  return phase < kLabels.size() ? kLabels[phase] : std::string_view{};
}

Progress charting_progress(double fraction, std::string text) {
  return Progress{std::move(text), score_permille(static_cast<float>(fraction)), 1000, kPhaseCharting};
}

}  // namespace tolvar::meta::pipeline
