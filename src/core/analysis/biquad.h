#pragma once
// One second-order filter section (transposed direct form II), as the
// weighting filters of the loudness-style measures use it.

namespace tolvar::core::analysis {

struct Biquad {
  double b0, b1, b2, a1, a2;
  double s1 = 0.0, s2 = 0.0;
  double run(double x) {
    const double y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
  }
};

}  // namespace tolvar::core::analysis
