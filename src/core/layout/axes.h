#pragma once
// The first three principal axes of a set of rows and every row's
// projection on them (the starting positions of the force layout).

#include <array>
#include <cstdint>
#include <vector>

#include "base/error.h"
#include "core/layout/force.h"
#include "core/layout/knn.h"

namespace tolvar::core::layout {

struct PrincipalAxes {
  std::vector<Point> positions;  // projections on axes 1, 2, 3
  double var_x = 0.0;
  double var_y = 0.0;
  double var_z = 0.0;
  double total_var = 0.0;
  // Power-iteration steps spent on each axis (for timing reports).
  std::array<std::uint32_t, 3> steps{};
};

// Deterministic: exact covariance (split over `threads` workers at nice 10),
// power iteration from a fixed start vector, deflation. `dim` must be >= 1.
base::Result<PrincipalAxes> principal_axes(const UnitVectors& vectors, std::uint64_t threads);

}  // namespace tolvar::core::layout
