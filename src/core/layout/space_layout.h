#pragma once
// One space's whole layout: from raw vectors through the neighbour graph,
// the principal axes and the force layout to positions, kept so that new
// songs can be placed into it later.

#include <cstdint>
#include <functional>
#include <span>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/layout/force.h"
#include "core/layout/knn.h"
#include "core/layout/params.h"

namespace tolvar::core::layout {

struct LayoutProgress {
  struct Neighbours {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
  };
  struct Settling {
    float fraction = 0.0f;
  };
  std::variant<Neighbours, Settling> event;
};

using LayoutProgressFn = std::function<void(const LayoutProgress&)>;

struct SpaceLayout {
  std::vector<double> mean;
  UnitVectors vectors;
  std::vector<float> kth_similarity;  // similarity to the k-th neighbour
  EdgeList edges;
  std::vector<Point> positions;  // layout units, neither centred nor scaled
  Params params;
  std::uint64_t iterations = 0;  // of the last force run
  Point centre{0, 0, 0};
  double scale = 1.0;

  // Gives a new star (its raw vector) a place; returns the stars that moved,
  // the new one always among them, ascending.
  base::Result<std::vector<std::uint64_t>> add(std::span<const float> vector, const FractionProgress& progress);
  // Moves star `index` to a new raw vector; returns the stars whose position
  // changed, ascending.
  base::Result<std::vector<std::uint64_t>> update(std::uint64_t index, std::span<const float> vector);
};

base::Result<SpaceLayout> layout_space(RawVectors vectors, const Params& params, const LayoutProgressFn& progress);

// Entry i·k + k - 1 of `similarities` for every song i in [first, last).
std::vector<float> kth_similarities(std::span<const float> similarities, std::uint64_t k, std::uint64_t first,
                                    std::uint64_t last);

}  // namespace tolvar::core::layout
