#include "core/layout/space_layout.h"

#include <cmath>
#include <limits>
#include <numeric>

#include "core/layout/axes.h"

namespace tolvar::core::layout {

std::vector<float> kth_similarities(std::span<const float> similarities, std::uint64_t k, std::uint64_t first,
                                    std::uint64_t last) {
  std::vector<float> out;
  if (k == 0) return out;
  for (std::uint64_t i = first; i < last && i * k + k - 1 < similarities.size(); ++i) {
    out.push_back(similarities[i * k + k - 1]);
  }
  return out;
}

base::Result<SpaceLayout> layout_space(RawVectors raw, const Params& params, const LayoutProgressFn& progress) {
  SpaceLayout out;
  CentredVectors unit = TRY(unit_vectors(raw));
  out.mean = std::move(unit.mean);
  out.vectors = std::move(unit.vectors);
  out.params = params;
  const std::uint64_t n = raw.size();
  const std::uint64_t k = n == 0 ? 0 : std::min<std::uint64_t>(n - 1, params.k);
  out.kth_similarity.assign(n, -std::numeric_limits<float>::infinity());
  out.positions.assign(n, Point{0, 0, 0});
  if (k == 0) return out;

  const NeighbourLists lists =
      TRY(knn_graph(out.vectors, k, params.threads, true, [&](std::uint64_t done) {
        if (progress) progress({LayoutProgress::Neighbours{done, n}});
      }));
  out.kth_similarity = kth_similarities(lists.similarities, k, 0, n);
  out.edges = graph_edges(lists.neighbours, lists.similarities, k);

  const std::vector<double> masses = node_masses(n, out.edges, params.degmass);
  const double total_mass = std::accumulate(masses.begin(), masses.end(), 0.0);
  double total_weight = 0.0;
  for (double w : out.edges.weight) total_weight += w;
  total_weight *= 2;

  PrincipalAxes axes = TRY(principal_axes(out.vectors, params.threads));
  out.positions = std::move(axes.positions);

  // Start the cloud at the size where springs and repulsion balance.
  const double dn = static_cast<double>(n);
  double mx = 0.0;
  for (const Point& p : out.positions) mx += p[0];
  mx /= dn;
  double vx = 0.0;
  for (const Point& p : out.positions) vx += (p[0] - mx) * (p[0] - mx);
  vx /= dn;
  if (vx > 0) {
    const double per_mass = total_mass / dn;
    const double factor =
        std::sqrt(params.kr * dn * per_mass * per_mass / std::max(total_weight / dn, 1e-9)) / std::sqrt(vx);
    for (Point& p : out.positions)
      for (double& c : p) c *= factor;
  }

  std::vector<std::uint64_t> movable(n);
  std::iota(movable.begin(), movable.end(), 0);
  out.iterations = TRY(force_layout(out.positions, out.edges, masses, movable, params.t0, params, [&](float f) {
    if (progress) progress({LayoutProgress::Settling{f}});
  }));

  Point centre{0, 0, 0};
  for (const Point& p : out.positions)
    for (int a = 0; a < 3; ++a) centre[a] += p[a];
  for (double& c : centre) c /= dn;
  double farthest = 0.0;
  for (const Point& p : out.positions) {
    const double d = std::sqrt((p[0] - centre[0]) * (p[0] - centre[0]) + (p[1] - centre[1]) * (p[1] - centre[1]) +
                               (p[2] - centre[2]) * (p[2] - centre[2]));
    if (d > farthest) farthest = d;  // NaN distances pass over
  }
  out.centre = centre;
  out.scale = farthest > 0 ? params.radius / farthest : 1.0;
  return out;
}

}  // namespace tolvar::core::layout
