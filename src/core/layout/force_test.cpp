#include "core/layout/force.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace tolvar::core::layout {
namespace {

EdgeList chain(std::uint32_t n) {
  EdgeList e;
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    e.from.push_back(i);
    e.to.push_back(i + 1);
    e.weight.push_back(0.5);
  }
  return e;
}

std::vector<Point> random_points(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-10, 10);
  std::vector<Point> out(n);
  for (Point& p : out) p = {u(rng), u(rng), u(rng)};
  return out;
}

std::vector<std::uint64_t> all_of(std::size_t n) {
  std::vector<std::uint64_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(NodeMasses, OnePerSongPlusDegreeWhenAsked) {
  const EdgeList e = chain(4);
  EXPECT_EQ(node_masses(4, e, false), (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(node_masses(4, e, true), (std::vector<double>{2, 3, 3, 2}));
}

TEST(ForceLayout, NoIterationsMovesNothingAndReportsDone) {
  std::vector<Point> pos = random_points(10, 1);
  const std::vector<Point> before = pos;
  Params p;
  p.maxit = 0;
  std::vector<float> reports;
  auto it = force_layout(pos, chain(10), node_masses(10, {}, false), all_of(10), 0.1, p,
                         [&](float f) { reports.push_back(f); });
  ASSERT_TRUE(it.has_value());
  EXPECT_EQ(*it, 0u);
  EXPECT_EQ(pos, before);
  EXPECT_EQ(reports, std::vector<float>{1.0f});
}

TEST(ForceLayout, EmptyMovableListStopsAfterOneIteration) {
  std::vector<Point> pos = random_points(10, 2);
  const std::vector<Point> before = pos;
  auto it = force_layout(pos, chain(10), node_masses(10, {}, false), {}, 0.1, Params{}, {});
  ASSERT_TRUE(it.has_value());
  EXPECT_EQ(*it, 1u);
  EXPECT_EQ(pos, before);
}

TEST(ForceLayout, TheTemperatureAloneStopsAMovingLayoutAfter342Iterations) {
  // Two songs pushing each other apart never settle within the run.
  for (bool exact : {false, true}) {
    std::vector<Point> pos = {Point{-0.5, 0, 0}, Point{0.5, 0, 0}};
    Params p;
    p.exact = exact;
    std::vector<float> reports;
    auto it = force_layout(pos, {}, node_masses(2, {}, false), all_of(2), p.t0, p,
                           [&](float f) { reports.push_back(f); });
    ASSERT_TRUE(it.has_value());
    EXPECT_EQ(*it, 342u);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 1.0f);
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1]);
    EXPECT_GT(pos[1][0] - pos[0][0], 1.0);
    EXPECT_EQ(pos[0][0], -pos[1][0]);
  }
}

TEST(ForceLayout, ThreadCountDoesNotChangeThePositions) {
  const std::size_t n = 2300;
  const std::vector<Point> start = random_points(n, 3);
  // A chain plus unsorted extra edges, some of them repeated.
  EdgeList edges = chain(static_cast<std::uint32_t>(n));
  std::mt19937 rng(12);
  for (int e = 0; e < 3000; ++e) {
    const auto a = static_cast<std::uint32_t>(rng() % n), b = static_cast<std::uint32_t>(rng() % n);
    if (a == b) continue;
    edges.from.push_back(std::min(a, b));
    edges.to.push_back(std::max(a, b));
    edges.weight.push_back(0.01 + static_cast<double>(e % 100) / 100);
  }
  edges.from.push_back(edges.from[5]);
  edges.to.push_back(edges.to[5]);
  edges.weight.push_back(0.3);
  // Every song once, and a list that names song 7 twice.
  std::vector<std::uint64_t> twice = all_of(n);
  twice.push_back(7);
  for (const std::vector<std::uint64_t>& movable : {all_of(n), twice}) {
    std::vector<std::vector<Point>> results;
    for (std::uint64_t threads : {1u, 2u, 16u}) {
      std::vector<Point> pos = start;
      Params p;
      p.threads = threads;
      p.maxit = 15;
      auto it = force_layout(pos, edges, node_masses(n, edges, true), movable, p.t0, p, {});
      ASSERT_TRUE(it.has_value());
      EXPECT_EQ(*it, 15u);
      results.push_back(pos);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
    EXPECT_NE(results[0], start);
  }
}

TEST(ForceLayout, OnlyMovableSongsMove) {
  std::vector<Point> pos = random_points(50, 4);
  const std::vector<Point> before = pos;
  Params p;
  p.maxit = 20;
  const std::vector<std::uint64_t> movable = {7, 3};
  ASSERT_TRUE(force_layout(pos, chain(50), node_masses(50, {}, false), movable, 0.01, p, {}).has_value());
  for (std::size_t i = 0; i < 50; ++i) {
    if (i == 7 || i == 3) {
      EXPECT_NE(pos[i], before[i]);
    } else {
      EXPECT_EQ(pos[i], before[i]);
    }
  }
}

TEST(ForceLayout, IndicesOutOfRangeAreErrors) {
  std::vector<Point> pos = random_points(3, 5);
  const std::vector<double> masses(3, 1.0);
  EXPECT_FALSE(force_layout(pos, chain(4), masses, all_of(3), 0.1, Params{}, {}).has_value());
  EXPECT_FALSE(force_layout(pos, {}, masses, std::vector<std::uint64_t>{3}, 0.1, Params{}, {}).has_value());
}

// The octree as inserting songs 0, 1, …, n-1 one at a time makes it, the
// plain way: the build must give the same records bit for bit.
struct PlainNode {
  Point centre_of_mass{};
  double mass = 0;
  double size2 = 0;
  std::array<std::int32_t, 8> children{};
  bool leaf = false;
};

std::vector<PlainNode> inserted_octree(const std::vector<Point>& pos, const std::vector<double>& mass) {
  struct Node {
    std::array<std::int32_t, 8> children;
    int kind = 0;
    std::int32_t body = -1;
    Point centre{};
    double half = 0;
    double mass = 0;
    Point weighted{};
  };
  std::vector<Node> t;
  const double inf = std::numeric_limits<double>::infinity();
  Point lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  for (const Point& p : pos)
    for (int a = 0; a < 3; ++a) {
      if (p[a] < lo[a]) lo[a] = p[a];
      if (p[a] > hi[a]) hi[a] = p[a];
    }
  Node root;
  root.children.fill(-1);
  for (int a = 0; a < 3; ++a) {
    root.centre[a] = (lo[a] + hi[a]) / 2;
    if ((hi[a] - lo[a]) / 2 > root.half) root.half = (hi[a] - lo[a]) / 2;
  }
  root.half = root.half * 1.0001 + 1e-9;
  t.push_back(root);
  auto oct = [](const Point& p, const Point& c) {
    return (p[0] >= c[0] ? 1 : 0) | (p[1] >= c[1] ? 2 : 0) | (p[2] >= c[2] ? 4 : 0);
  };
  auto make_leaf = [&](std::int32_t parent, int o, std::int32_t song) {
    Node c;
    c.children.fill(-1);
    c.kind = 1;
    c.body = song;
    c.half = t[parent].half * 0.5;
    const double q = t[parent].half / 2;
    for (int a = 0; a < 3; ++a) c.centre[a] = t[parent].centre[a] + ((o >> a) & 1 ? q : -q);
    c.mass = mass[song];
    for (int a = 0; a < 3; ++a) c.weighted[a] = mass[song] * pos[song][a];
    t.push_back(c);
    t[parent].children[o] = static_cast<std::int32_t>(t.size() - 1);
  };
  for (std::size_t i = 0; i < pos.size(); ++i) {
    std::int32_t at = 0;
    int depth = 0;
    for (;;) {
      t[at].mass += mass[i];
      for (int a = 0; a < 3; ++a) t[at].weighted[a] += mass[i] * pos[i][a];
      if (t[at].kind == 0) {
        t[at].kind = 1;
        t[at].body = static_cast<std::int32_t>(i);
        break;
      }
      if (t[at].kind == 1) {
        if (depth > 23) break;
        const std::int32_t b = t[at].body;
        t[at].kind = 2;
        t[at].body = -1;
        make_leaf(at, oct(pos[b], t[at].centre), b);
      }
      const int o = oct(pos[i], t[at].centre);
      if (t[at].children[o] >= 0) {
        at = t[at].children[o];
        ++depth;
        continue;
      }
      make_leaf(at, o, static_cast<std::int32_t>(i));
      break;
    }
  }
  std::vector<PlainNode> out(t.size());
  for (std::size_t j = 0; j < t.size(); ++j) {
    for (int a = 0; a < 3; ++a) out[j].centre_of_mass[a] = t[j].mass > 0 ? t[j].weighted[a] / t[j].mass : 0.0;
    out[j].mass = t[j].mass;
    out[j].size2 = (2 * t[j].half) * (2 * t[j].half);
    out[j].children = t[j].children;
    out[j].leaf = t[j].kind == 1;
  }
  return out;
}

// Walks both trees by octant from their roots and compares every record.
void expect_same_tree(const std::vector<OctreeNode>& a, const std::vector<PlainNode>& b, std::int32_t x,
                      std::int32_t y) {
  using Bits = std::array<std::uint64_t, 3>;
  ASSERT_EQ(std::bit_cast<Bits>(a[x].centre_of_mass), std::bit_cast<Bits>(b[y].centre_of_mass));
  ASSERT_EQ(std::bit_cast<std::uint64_t>(a[x].mass), std::bit_cast<std::uint64_t>(b[y].mass));
  ASSERT_EQ(a[x].size2, b[y].size2);
  ASSERT_EQ(a[x].leaf != 0, b[y].leaf);
  for (int o = 0; o < 8; ++o) {
    ASSERT_EQ(a[x].child(o) < 0, b[y].children[o] < 0);
    if (a[x].child(o) >= 0) expect_same_tree(a, b, a[x].child(o), b[y].children[o]);
  }
}

TEST(Octree, BuildsTheTreeThatInsertingSongsInOrderMakes) {
  std::mt19937 rng(8);
  std::normal_distribution<double> normal(0, 1);
  std::vector<Point> pos;
  for (int i = 0; i < 3000; ++i) {
    const double c = static_cast<double>(i % 7) * 5;
    pos.push_back({c + normal(rng), -c + normal(rng) * 1e-3, normal(rng) * 1e9});
  }
  for (int i = 0; i < 30; ++i) pos.push_back(pos[5]);  // a crowd on one point
  pos.push_back({-0.0, std::numeric_limits<double>::quiet_NaN(), 0.0});
  std::vector<double> mass(pos.size());
  for (std::size_t i = 0; i < mass.size(); ++i) mass[i] = 1.0 + static_cast<double>(i % 3) * 0.1;
  const std::vector<PlainNode> want = inserted_octree(pos, mass);
  for (std::uint64_t threads : {1u, 3u, 16u}) {
    SCOPED_TRACE(threads);
    std::vector<OctreeNode> built;
    ASSERT_TRUE(build_octree(pos, mass, built, threads).has_value());
    EXPECT_EQ(built.size(), want.size());
    expect_same_tree(built, want, 0, 0);
  }
}

TEST(Octree, CoincidentSongsShareOneLeafChainAndActAsOneBody) {
  // 25 songs at one point and one far away.
  std::vector<Point> pos(25, Point{1, 1, 1});
  pos.push_back({100, 0, 0});
  const std::vector<double> masses(26, 1.0);
  std::vector<OctreeNode> nodes;
  ASSERT_TRUE(build_octree(pos, masses, nodes).has_value());
  // Root, a chain of 24 nodes down to the depth limit, and the far leaf.
  EXPECT_EQ(nodes.size(), 26u);
  std::size_t deepest = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].leaf && nodes[i].mass > 1) deepest = i;
  }
  EXPECT_EQ(nodes[deepest].mass, 25.0);
  EXPECT_EQ(nodes[deepest].centre_of_mass, (Point{1, 1, 1}));

  std::vector<std::uint32_t> stack;
  // A song of the crowd feels no push from its own point, only the far one.
  const Point inside = octree_force(nodes, pos[0], 1.0, 1.0, 1.0, stack);
  const Point d{1 - 100.0, 1, 1};
  const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(inside[a], d[a] * (1.0 * 1.0 / d2));
  // The far song is pushed by one body of mass 25.
  const Point far = octree_force(nodes, pos[25], 1.0, 1.0, 1.0, stack);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(far[a], -d[a] * (25.0 * 1.0 / d2));
}

TEST(Octree, ASongAtANodesCentreGoesToTheLastOctant) {
  const std::vector<Point> pos = {{-1, -1, -1}, {1, 1, 1}, {0, 0, 0}};
  std::vector<OctreeNode> nodes;
  ASSERT_TRUE(build_octree(pos, std::vector<double>(3, 1.0), nodes).has_value());
  const std::int32_t last = nodes[0].child(7);
  ASSERT_GE(last, 0);
  EXPECT_EQ(nodes[last].mass, 2.0);
  EXPECT_FALSE(nodes[last].leaf);
  for (int o = 1; o < 7; ++o) EXPECT_EQ(nodes[0].child(o), -1);
}

}  // namespace
}  // namespace tolvar::core::layout
