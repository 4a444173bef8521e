#pragma once
// The two pieces every windowed-sinc filter here is made of: the normalised
// sinc and the four-term Blackman-Harris window.

#include <cmath>
#include <numbers>

namespace tolvar::core::analysis {

// sin(πx)/(πx), and 1 near 0.
inline double sinc(double x) {
  if (std::abs(x) < 1e-12) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// The four-term Blackman-Harris window at point `i` of a window spanning
// `span` intervals (0 ≤ i ≤ span).
inline double blackman_harris(double i, double span) {
  return 0.35875 - 0.48829 * std::cos(2.0 * std::numbers::pi * i / span) +
         0.14128 * std::cos(4.0 * std::numbers::pi * i / span) - 0.01168 * std::cos(6.0 * std::numbers::pi * i / span);
}

}  // namespace tolvar::core::analysis
