#include "core/layout/force.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/layout/worker_team.h"

namespace tolvar::core::layout {

namespace {

constexpr std::size_t kStackStart = 576;
constexpr std::size_t kThreadedFrom = 2048;
constexpr int kMaxDepth = 23;

// One node of the tree under construction. The nodes sit in one flat list
// that keeps its storage from one iteration to the next. A node's cube is
// not stored: its centre and half edge are recomputed on the way down with
// the very operations that would have made them, so they come out the same.
struct BuildNode {
  double mass;
  Point weighted;  // sum of mass × position below
  std::array<std::int32_t, 8> children;
  std::int32_t body;  // first song of a leaf, -1 otherwise
  std::uint8_t kind;  // 0 empty, 1 leaf, 2 inner
  std::uint8_t depth;
};

struct TreeLists {
  std::vector<BuildNode> nodes;

  std::int32_t add(std::uint8_t depth, std::uint8_t k, std::int32_t b, double m, const Point& w) {
    BuildNode& node = nodes.emplace_back();
    node.mass = m;
    node.weighted = w;
    node.children.fill(-1);
    node.body = b;
    node.kind = k;
    node.depth = depth;
    return static_cast<std::int32_t>(nodes.size() - 1);
  }
};

inline int octant(const Point& p, const Point& c) {
  return (p[0] >= c[0] ? 1 : 0) | (p[1] >= c[1] ? 2 : 0) | (p[2] >= c[2] ? 4 : 0);
}

inline Point child_centre(const Point& c, double half, int oct) {
  const double q = half / 2;
  return {c[0] + ((oct & 1) ? q : -q), c[1] + ((oct & 2) ? q : -q), c[2] + ((oct & 4) ? q : -q)};
}

inline Point scaled(const Point& p, double m) { return {m * p[0], m * p[1], m * p[2]}; }

thread_local TreeLists t_tree;

void build_tree(std::span<const Point> positions, std::span<const double> masses, TreeLists& tree,
                std::vector<OctreeNode>& records) {
  const std::size_t n = positions.size();
  std::vector<BuildNode>& nodes = tree.nodes;
  nodes.clear();
  nodes.reserve(2 * n + 1);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Point lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  for (const Point& p : positions) {
    for (int a = 0; a < 3; ++a) {
      if (p[a] < lo[a]) lo[a] = p[a];
      if (p[a] > hi[a]) hi[a] = p[a];
    }
  }
  Point root_centre;
  double half = 0.0;
  for (int a = 0; a < 3; ++a) {
    root_centre[a] = (lo[a] + hi[a]) / 2;
    const double extent = (hi[a] - lo[a]) / 2;
    if (extent > half) half = extent;  // NaN extents fall out here
  }
  half = half * 1.0001 + 1e-9;
  // Half edges by depth, each the one above times 0.5.
  std::array<double, kMaxDepth + 3> halves;
  halves[0] = half;
  for (std::size_t d = 1; d < halves.size(); ++d) halves[d] = halves[d - 1] * 0.5;
  tree.add(0, 0, -1, 0.0, {0, 0, 0});

  for (std::size_t i = 0; i < n; ++i) {
    const Point& p = positions[i];
    const double m = masses[i];
    std::int32_t at = 0;
    int depth = 0;
    Point centre = root_centre;
    for (;;) {
      BuildNode* node = &nodes[at];
      node->mass += m;
      for (int a = 0; a < 3; ++a) node->weighted[a] += m * p[a];
      if (node->kind == 0) {
        node->kind = 1;
        node->body = static_cast<std::int32_t>(i);
        break;
      }
      if (node->kind == 1) {
        // Songs this deep share one point in practice: they stay merged.
        if (depth > kMaxDepth) break;
        const std::int32_t b = node->body;
        node->kind = 2;
        node->body = -1;
        const int ob = octant(positions[b], centre);
        const std::int32_t child = tree.add(static_cast<std::uint8_t>(depth + 1), 1, b, masses[b],
                                            scaled(positions[b], masses[b]));
        node = &nodes[at];  // the list may have grown
        node->children[ob] = child;
      }
      const int oi = octant(p, centre);
      const std::int32_t next = node->children[oi];
      if (next >= 0) {
        centre = child_centre(centre, halves[depth], oi);
        at = next;
        ++depth;
        continue;
      }
      const std::int32_t child =
          tree.add(static_cast<std::uint8_t>(depth + 1), 1, static_cast<std::int32_t>(i), m, scaled(p, m));
      nodes[at].children[oi] = child;
      break;
    }
  }

  const std::size_t count = nodes.size();
  records.resize(count);
  for (std::size_t j = 0; j < count; ++j) {
    const BuildNode& node = nodes[j];
    OctreeNode& out = records[j];
    const double m = node.mass;
    if (m > 0) {
      for (int a = 0; a < 3; ++a) out.centre_of_mass[a] = node.weighted[a] / m;
    } else {
      out.centre_of_mass = {0, 0, 0};
    }
    out.mass = m;
    const double edge = 2 * halves[node.depth];
    out.size2 = edge * edge;
    out.children = node.children;
    out.leaf = node.kind == 1 ? 1 : 0;
  }
}

}  // namespace

std::vector<double> node_masses(std::uint64_t n, const EdgeList& edges, bool degmass) {
  std::vector<double> masses(n, 1.0);
  if (degmass) {
    for (std::size_t e = 0; e < edges.size(); ++e) {
      if (edges.from[e] < n) masses[edges.from[e]] += 1.0;
      if (edges.to[e] < n) masses[edges.to[e]] += 1.0;
    }
  }
  return masses;
}

void build_octree(std::span<const Point> positions, std::span<const double> masses, std::vector<OctreeNode>& nodes) {
  build_tree(positions, masses, t_tree, nodes);
}

Point octree_force(std::span<const OctreeNode> nodes, const Point& position, double mass, double kr, double theta2,
                   std::vector<std::uint32_t>& stack) {
  const double g = mass * kr;
  Point sum{0, 0, 0};
  stack.clear();
  if (nodes.empty()) return sum;
  stack.push_back(0);
  while (!stack.empty()) {
    const OctreeNode& node = nodes[stack.back()];
    stack.pop_back();
    if (node.mass == 0) continue;
    const Point d{position[0] - node.centre_of_mass[0], position[1] - node.centre_of_mass[1],
                  position[2] - node.centre_of_mass[2]};
    const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (node.leaf != 0 || theta2 * d2 > node.size2) {
      if (!(1e-18 > d2)) {
        const double f = node.mass * g / d2;
        for (int a = 0; a < 3; ++a) sum[a] += d[a] * f;
      }
      continue;
    }
    for (std::int32_t child : node.children) {
      if (child >= 0) stack.push_back(static_cast<std::uint32_t>(child));
    }
  }
  return sum;
}

base::Result<std::uint64_t> force_layout(std::vector<Point>& positions, const EdgeList& edges,
                                         std::span<const double> masses, std::span<const std::uint64_t> movable,
                                         double t_start, const Params& params, const FractionProgress& progress) {
  const std::size_t n = positions.size();
  auto report = [&](float f) {
    if (progress) progress(f);
  };
  if (masses.size() < n) return base::fail("force layout: fewer masses than songs");
  for (std::uint64_t i : movable) {
    if (i >= n) return base::fail("force layout: movable song out of range");
  }
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (edges.from[e] >= n || edges.to[e] >= n) return base::fail("force layout: edge end out of range");
  }
  if (params.maxit == 0) {
    report(1.0f);
    return 0;
  }

  const std::size_t m = movable.size();
  const bool octree = !params.exact;
  const bool threaded = octree && m >= kThreadedFrom && params.threads >= 2;
  const double theta2 = params.theta * params.theta;

  // Workers start once for the whole run and meet the caller once per
  // iteration; each keeps its own node stack.
  std::unique_ptr<WorkerTeam> team;
  std::size_t chunk = m;
  std::vector<std::vector<std::uint32_t>> stacks;
  std::vector<Point> results;
  if (threaded) {
    chunk = (m + params.threads - 1) / params.threads;
    const std::size_t chunks = (m + chunk - 1) / chunk;
    team = TRY(WorkerTeam::start(chunks, "galaxy-force", true, "repulsion thread panicked"));
    stacks.resize(chunks);
    for (auto& s : stacks) s.reserve(kStackStart);
    results.resize(m);
  }
  std::vector<std::uint32_t> stack;
  stack.reserve(kStackStart);
  std::vector<OctreeNode> nodes;
  TreeLists tree;
  std::vector<Point> force(n);
  // Only the forces on movable songs are ever read, so only the edges that
  // touch one need pulling; they add up in list order all the same. A local
  // placement moves a handful of songs among hundreds of thousands of edges.
  std::vector<std::size_t> pulling;
  {
    std::vector<char> moves(n, 0);
    for (std::uint64_t i : movable) moves[i] = 1;
    for (std::size_t e = 0; e < edges.size(); ++e) {
      if (moves[edges.from[e]] || moves[edges.to[e]]) pulling.push_back(e);
    }
  }

  double t = t_start;
  const double span = std::max(std::log(t_start / params.tmin), 1e-9);
  std::uint64_t iter = 0;
  for (;;) {
    double sum2 = 0.0;
    for (const Point& p : positions) sum2 += p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    const double rms = std::sqrt(sum2 / static_cast<double>(n));
    std::fill(force.begin(), force.end(), Point{0, 0, 0});

    if (!octree) {
      for (std::uint64_t i : movable) {
        for (std::size_t j = 0; j < n; ++j) {
          if (j == i) continue;
          const Point d{positions[i][0] - positions[j][0], positions[i][1] - positions[j][1],
                        positions[i][2] - positions[j][2]};
          const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
          if (1e-18 > d2) continue;
          const double f = masses[i] * params.kr * masses[j] / d2;
          for (int a = 0; a < 3; ++a) force[i][a] += d[a] * f;
        }
      }
    } else {
      build_tree(positions, masses, tree, nodes);
      if (threaded) {
        TRY(team->run([&](std::size_t w) {
          const std::size_t first = w * chunk;
          const std::size_t last = std::min(first + chunk, m);
          for (std::size_t x = first; x < last; ++x) {
            const std::uint64_t i = movable[x];
            results[x] = octree_force(nodes, positions[i], masses[i], params.kr, theta2, stacks[w]);
          }
        }));
        // Added in movable order, so the sums are those of one thread.
        for (std::size_t x = 0; x < m; ++x) {
          for (int a = 0; a < 3; ++a) force[movable[x]][a] += results[x][a];
        }
      } else {
        for (std::uint64_t i : movable) {
          const Point f = octree_force(nodes, positions[i], masses[i], params.kr, theta2, stack);
          for (int a = 0; a < 3; ++a) force[i][a] += f[a];
        }
      }
    }

    for (std::size_t e : pulling) {
      const std::uint32_t a = edges.from[e], b = edges.to[e];
      const double w = edges.weight[e];
      for (int c = 0; c < 3; ++c) {
        const double f = (positions[b][c] - positions[a][c]) * w;
        force[a][c] += f;
        force[b][c] -= f;
      }
    }

    double largest = 0.0;
    const double cap = t * rms;
    for (std::uint64_t i : movable) {
      Point& p = positions[i];
      Point& f = force[i];
      const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      if (r > 1e-12) {
        const double g = params.kg * masses[i] / r;
        for (int a = 0; a < 3; ++a) f[a] -= p[a] * g;
      }
      Point step;
      for (int a = 0; a < 3; ++a) step[a] = f[a] / masses[i] * params.eta;
      double len = std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]);
      if (len > cap) {
        const double s = cap / len;
        for (int a = 0; a < 3; ++a) step[a] *= s;
        len = std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]);
      }
      for (int a = 0; a < 3; ++a) p[a] += step[a];
      if (len > largest) largest = len;  // a NaN length is passed over
    }

    ++iter;
    if (params.tmin > t * params.cool) break;
    if (params.tmin * rms > largest) break;
    t *= params.cool;
    const double a = std::clamp(std::log(t_start / t) / span, 0.0, 1.0);
    const double b = static_cast<double>(iter) / static_cast<double>(params.maxit);
    report(static_cast<float>(std::min(1.0, std::max(a, b))));
    if (iter == params.maxit) break;
  }
  report(1.0f);
  return iter;
}

}  // namespace tolvar::core::layout
