#pragma once
// The three-dimensional force layout: every song repels every other (on a
// Barnes-Hut octree or exactly), edges pull like zero-length springs and
// gravity pulls towards the origin, under a cooling step cap.

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"
#include "core/layout/knn.h"
#include "core/layout/params.h"

namespace tolvar::core::layout {

using Point = std::array<double, 3>;

// Receives the settled fraction in [0, 1].
using FractionProgress = std::function<void(float)>;

// 1 per song, plus 1 per edge end when `degmass` is set.
std::vector<double> node_masses(std::uint64_t n, const EdgeList& edges, bool degmass);

// Moves the `movable` songs (processed in that order) and returns the number
// of iterations run. Edge ends and movable indices must lie below the number
// of positions, and there must be one mass per position.
base::Result<std::uint64_t> force_layout(std::vector<Point>& positions, const EdgeList& edges,
                                         std::span<const double> masses, std::span<const std::uint64_t> movable,
                                         double t_start, const Params& params, const FractionProgress& progress);

// The octree in the form the repulsion pass reads, one 48-byte record per
// node. A node's children sit side by side in octant order.
struct OctreeNode {
  Point centre_of_mass{};
  double mass = 0.0;
  double size2 = 0.0;  // squared edge of the node's cube
  std::int32_t first_child = -1;
  std::uint8_t child_mask = 0;  // bit o set when octant o has a child
  std::uint8_t leaf = 0;

  // The node number of the child in octant `o`, or -1.
  std::int32_t child(int o) const {
    if (((child_mask >> o) & 1u) == 0) return -1;
    return first_child + std::popcount(static_cast<unsigned>(child_mask & ((1u << o) - 1u)));
  }
};
static_assert(sizeof(OctreeNode) == 48);

// Builds the octree of all positions into `nodes` (reusing its storage),
// with `threads` workers when above 1; the records do not depend on it.
base::Result<void> build_octree(std::span<const Point> positions, std::span<const double> masses,
                                std::vector<OctreeNode>& nodes, std::uint64_t threads = 1);

// The repulsion on one song at `position` with `mass`.
Point octree_force(std::span<const OctreeNode> nodes, const Point& position, double mass, double kr, double theta2,
                   std::vector<std::uint32_t>& stack);

}  // namespace tolvar::core::layout
