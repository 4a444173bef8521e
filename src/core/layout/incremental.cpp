// Placing a new star into a finished layout, or moving one whose vector
// changed, with a local force run instead of charting everything again.

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/layout/space_layout.h"

namespace tolvar::core::layout {

namespace {

// Total order of floats as a signed key: -NaN < -inf < … < -0 < +0 < … < +inf < +NaN.
inline std::int32_t total_order_key(float v) {
  auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

inline double edge_weight(float similarity) {
  return std::fmin(1.0, std::fmax(0.01, static_cast<double>(similarity)));
}

inline bool same_point(const Point& a, const Point& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

struct Neighbourhood {
  std::vector<std::uint64_t> nearest;  // most similar first
  std::vector<std::uint64_t> linked;   // nearest and admitted, ascending
};

// Ranks the candidates (ascending indices) by similarity, highest first and
// the lower index on ties, and finds the stars the new vector would join.
Neighbourhood neighbourhood(std::vector<std::uint64_t> candidates, std::span<const float> sims,
                            std::span<const float> kth, std::size_t m) {
  Neighbourhood out;
  for (std::uint64_t j : candidates) {
    if (sims[j] > kth[j]) out.linked.push_back(j);  // NaN is never admitted
  }
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(m), candidates.end(),
                    [&](std::uint64_t a, std::uint64_t b) {
                      const auto ka = total_order_key(sims[a]), kb = total_order_key(sims[b]);
                      return ka != kb ? ka > kb : a < b;
                    });
  out.nearest.assign(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(m));
  out.linked.insert(out.linked.end(), out.nearest.begin(), out.nearest.end());
  std::sort(out.linked.begin(), out.linked.end());
  out.linked.erase(std::unique(out.linked.begin(), out.linked.end()), out.linked.end());
  return out;
}

Point weighted_centre(std::span<const std::uint64_t> nearest, std::span<const float> sims,
                      std::span<const Point> positions) {
  Point sum{0, 0, 0};
  double total = 0.0;
  for (std::uint64_t j : nearest) {
    const double w = edge_weight(sims[j]);
    for (int a = 0; a < 3; ++a) sum[a] += w * positions[j][a];
    total += w;
  }
  for (double& c : sum) c /= total;
  return sum;
}

}  // namespace

base::Result<std::vector<std::uint64_t>> SpaceLayout::add(std::span<const float> vector,
                                                          const FractionProgress& progress) {
  const std::uint64_t n = positions.size();
  if (n == 0) {
    mean.assign(vector.begin(), vector.end());
    vectors.data.clear();
    vectors.count = 0;
    vectors.dim = vector.size();
  }
  const std::vector<float> u = TRY(unit_vector(vector, mean));
  if (u.size() != vectors.dim) return base::fail("vector dimension mismatch");

  const std::size_t m = std::min<std::uint64_t>(n, params.k);
  auto append_row = [&](float kth) {
    vectors.data.insert(vectors.data.end(), u.begin(), u.end());
    ++vectors.count;
    kth_similarity.push_back(kth);
  };
  if (m == 0) {
    append_row(-std::numeric_limits<float>::infinity());
    positions.push_back({0, 0, 0});
    return std::vector<std::uint64_t>{n};
  }

  const std::vector<float> sims = row_similarities(vectors, u, 0, n);
  std::vector<std::uint64_t> candidates(n);
  for (std::uint64_t j = 0; j < n; ++j) candidates[j] = j;
  const Neighbourhood near = neighbourhood(std::move(candidates), sims, kth_similarity, m);

  for (std::uint64_t j : near.linked) {
    edges.from.push_back(static_cast<std::uint32_t>(j));
    edges.to.push_back(static_cast<std::uint32_t>(n));
    edges.weight.push_back(edge_weight(sims[j]));
  }

  const Point centre_of_nearest = weighted_centre(near.nearest, sims, positions);
  // A tiny offset that differs from star to star keeps a new star off the
  // exact spot of a twin.
  double sum2 = 0.0;
  for (const Point& p : positions) sum2 += p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  const double s = 0.001 * std::sqrt(sum2 / static_cast<double>(n));
  const double a = static_cast<double>(n);
  const Point start{centre_of_nearest[0] + s * std::cos(a), centre_of_nearest[1] + s * std::sin(a),
                    centre_of_nearest[2] + s * std::cos(2 * a)};

  append_row(sims[near.nearest[m - 1]]);
  positions.push_back(start);

  std::vector<std::uint64_t> free;
  if (params.add_mode == AddMode::NewAndNeighbours) free = near.linked;
  free.push_back(n);
  std::vector<Point> before;
  for (std::uint64_t j : free) before.push_back(positions[j]);

  const std::vector<double> masses = node_masses(n + 1, edges, params.degmass);
  iterations = TRY(force_layout(positions, edges, masses, free, params.t0_local, params, progress));

  std::vector<std::uint64_t> moved;
  for (std::size_t x = 0; x < free.size(); ++x) {
    if (free[x] == n || !same_point(positions[free[x]], before[x])) moved.push_back(free[x]);
  }
  return moved;
}

base::Result<std::vector<std::uint64_t>> SpaceLayout::update(std::uint64_t index, std::span<const float> vector) {
  const std::uint64_t n = positions.size();
  if (index >= n) return base::fail(fmt::format("update: index {} out of range {}", index, n));
  const std::vector<float> u = TRY(unit_vector(vector, mean));
  if (u.size() != vectors.dim || vectors.data.size() < n * vectors.dim) {
    return base::fail("vector dimension mismatch");
  }
  std::copy(u.begin(), u.end(), vectors.data.begin() + static_cast<std::ptrdiff_t>(index * vectors.dim));

  EdgeList kept;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (edges.from[e] == index || edges.to[e] == index) continue;
    kept.from.push_back(edges.from[e]);
    kept.to.push_back(edges.to[e]);
    kept.weight.push_back(edges.weight[e]);
  }
  edges = std::move(kept);

  const std::size_t m = std::min<std::uint64_t>(n - 1, params.k);
  if (m == 0) return std::vector<std::uint64_t>{};

  const std::vector<float> sims = row_similarities_except(vectors, u, index, 0, n);
  std::vector<std::uint64_t> candidates;
  candidates.reserve(n - 1);
  for (std::uint64_t j = 0; j < n; ++j) {
    if (j != index) candidates.push_back(j);
  }
  const Neighbourhood near = neighbourhood(std::move(candidates), sims, kth_similarity, m);

  for (std::uint64_t j : near.linked) {
    edges.from.push_back(static_cast<std::uint32_t>(std::min(j, index)));
    edges.to.push_back(static_cast<std::uint32_t>(std::max(j, index)));
    edges.weight.push_back(edge_weight(sims[j]));
  }
  kth_similarity[index] = sims[near.nearest[m - 1]];

  const Point old = positions[index];
  positions[index] = weighted_centre(near.nearest, sims, positions);

  std::vector<std::uint64_t> free;
  if (params.add_mode == AddMode::NewAndNeighbours) free = near.linked;
  free.push_back(index);
  std::vector<Point> before;
  for (std::uint64_t j : free) before.push_back(j == index ? old : positions[j]);

  const std::vector<double> masses = node_masses(n, edges, params.degmass);
  iterations = TRY(force_layout(positions, edges, masses, free, params.t0_local, params, {}));

  std::vector<std::uint64_t> moved;
  for (std::size_t x = 0; x < free.size(); ++x) {
    if (!same_point(positions[free[x]], before[x])) moved.push_back(free[x]);
  }
  std::sort(moved.begin(), moved.end());
  return moved;
}

}  // namespace tolvar::core::layout
