#include "core/layout/force.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/layout/worker_team.h"

namespace tolvar::core::layout {

namespace {

constexpr std::size_t kStackStart = 576;
constexpr std::size_t kThreadedFrom = 2048;
constexpr int kMaxDepth = 23;

struct TreeItem {
  Point position;
  double mass;
  std::uint32_t song;
};
// A cell whose subtree a worker builds on its own.
struct TreeTask {
  std::size_t at;
  Point centre;
  int depth;
  std::size_t first, last;
};
// Scratch lists of the octree build, kept from one iteration to the next.
struct TreeLists {
  std::vector<TreeItem> order;         // songs with their data, grouped by cell
  std::vector<TreeItem> scratch;       // the same, while a cell is split
  std::vector<std::uint8_t> octants;   // octant of each song of the cell being split
  std::vector<TreeTask> tasks;
  std::vector<std::vector<OctreeNode>> subtrees;  // one per task, numbered from 0
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> biggest_first;
};

// Cells this deep are built by the workers when there are any: up to 64
// subtrees, handed out biggest first.
constexpr int kSplitDepth = 2;
using Halves = std::array<double, kMaxDepth + 3>;

inline int octant(const Point& p, const Point& c) {
  return (p[0] >= c[0] ? 1 : 0) | (p[1] >= c[1] ? 2 : 0) | (p[2] >= c[2] ? 4 : 0);
}

inline Point child_centre(const Point& c, double half, int oct) {
  const double q = half / 2;
  return {c[0] + ((oct & 1) ? q : -q), c[1] + ((oct & 2) ? q : -q), c[2] + ((oct & 4) ? q : -q)};
}

thread_local TreeLists t_tree;

// The tree that inserting songs 0, 1, …, n-1 one by one would make, built
// top-down instead: each cell's songs are split into its eight octants by a
// stable pass, so every cell keeps its songs in ascending index order. The
// shape of the tree does not depend on the insertion order, and a cell's
// mass and weighted sum are folded over its songs in that same order (the
// first song's share taken as it is, then the others added, as insertion
// does), so the records come out bit for bit as insertion would give them,
// with sequential passes instead of one random walk down the tree per song.
class TreeBuilder {
 public:
  // With `split_depth` at or above 0, cells of that depth that need
  // splitting are left to workers and listed in the lists' tasks.
  TreeBuilder(TreeLists& lists, std::vector<OctreeNode>& records, const Halves& halves, int split_depth)
      : lists_(lists), records_(records), halves_(halves), split_depth_(split_depth) {}

  void fill(std::size_t at, const Point& centre, int depth, std::size_t first, std::size_t last) {
    const std::size_t count = last - first;
    if (depth == split_depth_ && count >= 2 && depth <= kMaxDepth) {
      lists_.tasks.push_back({at, centre, depth, first, last});
      return;
    }
    const TreeItem* songs = lists_.order.data();
    double mass = 0.0;
    Point weighted{0, 0, 0};
    std::size_t x = first;
    if (depth > 0 && x < last) {
      // A cell below the root starts as a leaf holding its first song.
      mass = songs[x].mass;
      for (int a = 0; a < 3; ++a) weighted[a] = songs[x].mass * songs[x].position[a];
      ++x;
    }
    for (; x < last; ++x) {
      const double m = songs[x].mass;
      mass += m;
      for (int a = 0; a < 3; ++a) weighted[a] += m * songs[x].position[a];
    }
    OctreeNode& node = records_[at];
    node.mass = mass;
    if (mass > 0) {
      for (int a = 0; a < 3; ++a) node.centre_of_mass[a] = weighted[a] / mass;
    } else {
      node.centre_of_mass = {0, 0, 0};
    }
    const double edge = 2 * halves_[depth];
    node.size2 = edge * edge;
    node.first_child = -1;
    node.child_mask = 0;
    // Songs this deep share one point in practice: they stay merged in one leaf.
    node.leaf = count >= 1 && (count == 1 || depth > kMaxDepth) ? 1 : 0;
    if (count < 2 || depth > kMaxDepth) return;

    std::array<std::size_t, 8> sizes{};
    for (std::size_t x = first; x < last; ++x) {
      const int o = octant(songs[x].position, centre);
      lists_.octants[x] = static_cast<std::uint8_t>(o);
      ++sizes[o];
    }
    std::array<std::size_t, 9> starts{};
    starts[0] = first;
    for (int o = 0; o < 8; ++o) starts[o + 1] = starts[o] + sizes[o];
    std::array<std::size_t, 8> next;
    std::copy(starts.begin(), starts.begin() + 8, next.begin());
    for (std::size_t x = first; x < last; ++x) lists_.scratch[next[lists_.octants[x]]++] = songs[x];
    std::copy(lists_.scratch.begin() + static_cast<std::ptrdiff_t>(first),
              lists_.scratch.begin() + static_cast<std::ptrdiff_t>(last),
              lists_.order.begin() + static_cast<std::ptrdiff_t>(first));

    // A node's children sit side by side, then each is filled in turn.
    const auto first_child = static_cast<std::int32_t>(records_.size());
    std::uint8_t mask = 0;
    for (int o = 0; o < 8; ++o) {
      if (sizes[o] == 0) continue;
      mask = static_cast<std::uint8_t>(mask | (1u << o));
      records_.emplace_back();
    }
    records_[at].first_child = first_child;
    records_[at].child_mask = mask;
    std::size_t child = static_cast<std::size_t>(first_child);
    for (int o = 0; o < 8; ++o) {
      if (sizes[o] == 0) continue;
      fill(child++, child_centre(centre, halves_[depth], o), depth + 1, starts[o], starts[o + 1]);
    }
  }

  TreeLists& lists_;
  std::vector<OctreeNode>& records_;
  const Halves& halves_;
  int split_depth_;
};

// The tree that inserting songs 0, 1, …, n-1 one by one would make. With a
// team, the top two levels are built here and the subtrees below them by
// the workers, then spliced in; the records are the same either way.
base::Result<void> build_tree(std::span<const Point> positions, std::span<const double> masses, TreeLists& tree,
                              std::vector<OctreeNode>& records, WorkerTeam* team) {
  const std::size_t n = positions.size();
  records.clear();
  records.reserve(2 * n + 1);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Point lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  for (const Point& p : positions) {
    for (int a = 0; a < 3; ++a) {
      if (p[a] < lo[a]) lo[a] = p[a];
      if (p[a] > hi[a]) hi[a] = p[a];
    }
  }
  Point centre;
  double half = 0.0;
  for (int a = 0; a < 3; ++a) {
    centre[a] = (lo[a] + hi[a]) / 2;
    const double extent = (hi[a] - lo[a]) / 2;
    if (extent > half) half = extent;  // NaN extents fall out here
  }
  // Half edges by depth, each the one above times 0.5.
  Halves halves;
  halves[0] = half * 1.0001 + 1e-9;
  for (std::size_t d = 1; d < halves.size(); ++d) halves[d] = halves[d - 1] * 0.5;

  tree.order.resize(n);
  for (std::size_t i = 0; i < n; ++i) tree.order[i] = {positions[i], masses[i], static_cast<std::uint32_t>(i)};
  tree.scratch.resize(n);
  tree.octants.resize(n);
  tree.tasks.clear();
  records.emplace_back();
  TreeBuilder(tree, records, halves, team != nullptr ? kSplitDepth : -1).fill(0, centre, 0, 0, n);
  if (tree.tasks.empty()) return {};

  const std::size_t tasks = tree.tasks.size();
  if (tree.subtrees.size() < tasks) tree.subtrees.resize(tasks);
  tree.biggest_first.resize(tasks);
  std::iota(tree.biggest_first.begin(), tree.biggest_first.end(), 0);
  std::stable_sort(tree.biggest_first.begin(), tree.biggest_first.end(), [&](std::size_t a, std::size_t b) {
    return tree.tasks[a].last - tree.tasks[a].first > tree.tasks[b].last - tree.tasks[b].first;
  });
  std::atomic<std::size_t> next{0};
  TRY(team->run([&](std::size_t) {
    for (std::size_t g; (g = next.fetch_add(1)) < tasks;) {
      const std::size_t t = tree.biggest_first[g];
      const TreeTask& task = tree.tasks[t];
      std::vector<OctreeNode>& sub = tree.subtrees[t];
      sub.clear();
      sub.emplace_back();
      TreeBuilder(tree, sub, halves, -1).fill(0, task.centre, task.depth, task.first, task.last);
    }
  }));

  // Subtree t's node j > 0 goes to offsets[t] + j - 1; its top node takes
  // the place the tree kept for it.
  tree.offsets.resize(tasks);
  std::size_t end = records.size();
  for (std::size_t t = 0; t < tasks; ++t) {
    tree.offsets[t] = end;
    end += tree.subtrees[t].size() - 1;
  }
  records.resize(end);
  next = 0;
  TRY(team->run([&](std::size_t) {
    for (std::size_t g; (g = next.fetch_add(1)) < tasks;) {
      const std::size_t t = tree.biggest_first[g];
      const std::vector<OctreeNode>& sub = tree.subtrees[t];
      const std::size_t offset = tree.offsets[t];
      auto moved = [&](OctreeNode node) {
        if (node.first_child >= 0) node.first_child = static_cast<std::int32_t>(offset + node.first_child - 1);
        return node;
      };
      records[tree.tasks[t].at] = moved(sub[0]);
      for (std::size_t j = 1; j < sub.size(); ++j) records[offset + j - 1] = moved(sub[j]);
    }
  }));
  return {};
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

base::Result<void> build_octree(std::span<const Point> positions, std::span<const double> masses,
                                std::vector<OctreeNode>& nodes, std::uint64_t threads) {
  std::unique_ptr<WorkerTeam> team;
  if (threads >= 2) team = TRY(WorkerTeam::start(threads, "galaxy-octree", false, "octree thread panicked"));
  return build_tree(positions, masses, t_tree, nodes, team.get());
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
    // Children in octant order 0 to 7, so they are taken 7 to 0.
    const int count = std::popcount(static_cast<unsigned>(node.child_mask));
    for (int c = 0; c < count; ++c) stack.push_back(static_cast<std::uint32_t>(node.first_child + c));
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
  if (edges.to.size() != edges.size() || edges.weight.size() != edges.size()) {
    return base::fail("force layout: edge lists of different lengths");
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
  constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> first_slot, next_slot, sequence;
  bool own_pulls = false;
  if (threaded) {
    chunk = (m + params.threads - 1) / params.threads;
    const std::size_t chunks = (m + chunk - 1) / chunk;
    team = TRY(WorkerTeam::start(chunks, "galaxy-force", true, "repulsion thread panicked"));
    stacks.resize(chunks);
    for (auto& s : stacks) s.reserve(kStackStart);
    results.resize(m);
    // Slots of the movable list per song, to visit them in tree order.
    first_slot.assign(n, kNoSlot);
    next_slot.assign(m, kNoSlot);
    for (std::size_t x = m; x-- > 0;) {
      next_slot[x] = first_slot[movable[x]];
      first_slot[movable[x]] = static_cast<std::uint32_t>(x);
    }
    sequence.reserve(m);
    // When every movable song appears once (always, in practice), a worker
    // can finish a song's force on its own: its repulsion, then its edges'
    // pulls in list order, exactly the steps one thread takes for it.
    own_pulls = std::all_of(next_slot.begin(), next_slot.end(), [&](std::uint32_t x) { return x == kNoSlot; });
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
  // Each movable song's edges in list order (the edge's number, and whether
  // the song is its `to` end), for workers that pull their own songs.
  std::vector<std::size_t> pull_start;
  std::vector<std::pair<std::size_t, bool>> pulls;
  if (own_pulls) {
    pull_start.assign(n + 1, 0);
    for (std::size_t e : pulling) {
      ++pull_start[edges.from[e] + 1];
      ++pull_start[edges.to[e] + 1];
    }
    for (std::size_t i = 0; i < n; ++i) pull_start[i + 1] += pull_start[i];
    pulls.resize(pull_start[n]);
    std::vector<std::size_t> next(pull_start.begin(), pull_start.end() - 1);
    for (std::size_t e : pulling) {
      pulls[next[edges.from[e]]++] = {e, false};
      pulls[next[edges.to[e]]++] = {e, true};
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
      TRY(build_tree(positions, masses, tree, nodes, team.get()));
      if (threaded) {
        // Workers take the songs in the tree's cell order, so that songs
        // that walk the same branches run one after the other; each result
        // lands in its slot of the movable list.
        sequence.clear();
        for (const TreeItem& item : tree.order) {
          for (std::uint32_t x = first_slot[item.song]; x != kNoSlot; x = next_slot[x]) sequence.push_back(x);
        }
        if (own_pulls) {
          TRY(team->run([&](std::size_t w) {
            const std::size_t first = w * chunk;
            const std::size_t last = std::min(first + chunk, m);
            for (std::size_t j = first; j < last; ++j) {
              const std::uint64_t i = movable[sequence[j]];
              const Point rep = octree_force(nodes, positions[i], masses[i], params.kr, theta2, stacks[w]);
              Point f = force[i];
              for (int a = 0; a < 3; ++a) f[a] += rep[a];
              for (std::size_t q = pull_start[i]; q < pull_start[i + 1]; ++q) {
                const auto [e, is_to] = pulls[q];
                const std::uint32_t a = edges.from[e], b = edges.to[e];
                for (int c = 0; c < 3; ++c) {
                  const double pull = (positions[b][c] - positions[a][c]) * edges.weight[e];
                  if (is_to) {
                    f[c] -= pull;
                  } else {
                    f[c] += pull;
                  }
                }
              }
              force[i] = f;
            }
          }));
        } else {
          TRY(team->run([&](std::size_t w) {
            const std::size_t first = w * chunk;
            const std::size_t last = std::min(first + chunk, m);
            for (std::size_t j = first; j < last; ++j) {
              const std::uint32_t x = sequence[j];
              const std::uint64_t i = movable[x];
              results[x] = octree_force(nodes, positions[i], masses[i], params.kr, theta2, stacks[w]);
            }
          }));
          // Added in movable order, so the sums are those of one thread.
          for (std::size_t x = 0; x < m; ++x) {
            for (int a = 0; a < 3; ++a) force[movable[x]][a] += results[x][a];
          }
        }
      } else {
        for (std::uint64_t i : movable) {
          const Point f = octree_force(nodes, positions[i], masses[i], params.kr, theta2, stack);
          for (int a = 0; a < 3; ++a) force[i][a] += f[a];
        }
      }
    }

    for (std::size_t e : own_pulls ? std::span<const std::size_t>() : std::span<const std::size_t>(pulling)) {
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
