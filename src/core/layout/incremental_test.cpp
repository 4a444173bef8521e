#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/layout/space_layout.h"
#include "core/layout/test_vectors.h"

namespace tolvar::core::layout {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A layout made by hand: rows from `raw`, chosen positions, thresholds that
// admit nobody unless a case lowers them, and no force movement.
SpaceLayout manual(const std::vector<std::vector<float>>& raw, std::vector<Point> positions, std::uint64_t k) {
  SpaceLayout l;
  CentredVectors unit = *unit_vectors(raw);
  l.mean = unit.mean;
  l.vectors = unit.vectors;
  l.positions = std::move(positions);
  l.kth_similarity.assign(raw.size(), kInf);
  l.params.k = k;
  l.params.maxit = 0;
  return l;
}

std::vector<float> similarities_to(const SpaceLayout& l, const std::vector<float>& raw) {
  const std::vector<float> u = *unit_vector(raw, l.mean);
  return row_similarities(l.vectors, u, 0, l.vectors.count);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(const EdgeList& e) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::size_t i = 0; i < e.size(); ++i) out.emplace_back(e.from[i], e.to[i]);
  return out;
}

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Indices = std::vector<std::uint64_t>;

const std::vector<std::vector<float>> kFour = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};

TEST(IncrementalPlacement, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"add on an empty layout",
       [] {
         SpaceLayout l;
         auto moved = l.add(std::vector<float>{1, 2, 3}, {});
         ASSERT_TRUE(moved.has_value());
         EXPECT_EQ(*moved, Indices{0});
         EXPECT_EQ(l.mean, (std::vector<double>{1, 2, 3}));
         EXPECT_EQ(l.vectors.data, (std::vector<float>{0, 0, 0}));
         EXPECT_EQ(l.vectors.count, 1u);
         EXPECT_EQ(l.vectors.dim, 3u);
         EXPECT_EQ(l.kth_similarity, std::vector<float>{-kInf});
         EXPECT_EQ(l.positions, (std::vector<Point>{{0, 0, 0}}));
       }},
      {"the first star of a layout built from empty is linked by every later add",
       [] {
         SpaceLayout l;
         l.params.k = 1;
         for (const auto& v : kFour) ASSERT_TRUE(l.add(v, {}).has_value());
         EXPECT_EQ(l.kth_similarity[0], -kInf);
         for (std::uint32_t n = 1; n < 4; ++n) {
           const Pairs p = pairs(l.edges);
           EXPECT_NE(std::find(p.begin(), p.end(), std::pair(0u, n)), p.end()) << n;
         }
       }},
      {"k = 0 places the star at the origin with no edges",
       [] {
         SpaceLayout l = manual(kFour, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}}, 0);
         auto moved = l.add(std::vector<float>{1, 2, 3}, {});
         ASSERT_TRUE(moved.has_value());
         EXPECT_EQ(*moved, Indices{4});
         EXPECT_EQ(l.positions.back(), (Point{0, 0, 0}));
         EXPECT_EQ(l.edges.size(), 0u);
         EXPECT_EQ(l.vectors.count, 5u);
       }},
      {"add to a layout of one star starts beside it",
       [] {
         SpaceLayout l = manual({{1, 0}}, {{3, 4, 0}}, 7);
         ASSERT_TRUE(l.add(std::vector<float>{0, 1}, {}).has_value());
         EXPECT_EQ(pairs(l.edges), (Pairs{{0, 1}}));
         const double s = 0.001 * 5;
         const Point want{3 + s * std::cos(1.0), 4 + s * std::sin(1.0), s * std::cos(2.0)};
         for (int a = 0; a < 3; ++a) EXPECT_NEAR(l.positions[1][a], want[a], 1e-12);
       }},
      {"equal similarities: the lower index is the nearer neighbour",
       [] {
         SpaceLayout l = manual({{1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, std::vector<Point>(4), 1);
         const std::vector<float> v = {1, 0.2f, 0};
         const std::vector<float> sims = similarities_to(l, v);
         ASSERT_EQ(sims[0], sims[1]);
         ASSERT_TRUE(l.add(v, {}).has_value());
         EXPECT_EQ(pairs(l.edges), (Pairs{{0, 4}}));
         EXPECT_EQ(l.kth_similarity[4], sims[0]);
       }},
      {"a similarity equal to the threshold is not admitted, a greater one is",
       [] {
         SpaceLayout l = manual(kFour, std::vector<Point>(4), 1);
         const std::vector<float> v = {0.2f, 1, 0.1f};
         const std::vector<float> sims = similarities_to(l, v);
         l.kth_similarity[2] = sims[2];
         l.kth_similarity[3] = std::nextafter(sims[3], -kInf);
         ASSERT_TRUE(l.add(v, {}).has_value());
         // Star 1 is the nearest; 3 is admitted; 2 sits exactly on its threshold.
         EXPECT_EQ(pairs(l.edges), (Pairs{{1, 4}, {3, 4}}));
       }},
      {"a NaN similarity is never admitted; a positive NaN ranks first, a negative one last",
       [] {
         SpaceLayout l = manual(kFour, std::vector<Point>(4), 1);
         for (std::size_t j = 0; j < 3; ++j) {
           l.vectors.data[0 * 3 + j] = kNaN;
           l.vectors.data[2 * 3 + j] = -kNaN;
         }
         l.kth_similarity.assign(4, -kInf);  // admits every number, never a NaN
         ASSERT_TRUE(l.add(std::vector<float>{0.2f, 1, 0.1f}, {}).has_value());
         // Nearest is the positive NaN; 1 and 3 are admitted; -NaN is not.
         EXPECT_EQ(pairs(l.edges), (Pairs{{0, 4}, {1, 4}, {3, 4}}));
         EXPECT_TRUE(std::isnan(l.kth_similarity[4]));
         EXPECT_FALSE(std::signbit(l.kth_similarity[4]));

         SpaceLayout all = manual(kFour, std::vector<Point>(4), 4);
         for (std::size_t j = 0; j < 3; ++j) all.vectors.data[2 * 3 + j] = -kNaN;
         ASSERT_TRUE(all.add(std::vector<float>{0.2f, 1, 0.1f}, {}).has_value());
         EXPECT_TRUE(std::isnan(all.kth_similarity[4]));
         EXPECT_TRUE(std::signbit(all.kth_similarity[4]));
       }},
      {"a star both nearest and admitted gets one edge",
       [] {
         SpaceLayout l = manual(kFour, std::vector<Point>(4), 1);
         l.kth_similarity[1] = -kInf;
         ASSERT_TRUE(l.add(std::vector<float>{0.2f, 1, 0.1f}, {}).has_value());
         EXPECT_EQ(pairs(l.edges), (Pairs{{1, 4}}));
       }},
      {"update drops the star's edges, then appends its new ones in order",
       [] {
         const auto raw = test_data::clustered_vectors(10, 6, 10, 77);
         SpaceLayout l = manual(raw, std::vector<Point>(10, Point{1, 1, 1}), 1);
         l.edges = {{0, 1, 5, 3, 4}, {5, 8, 8, 5, 7}, {0.5, 0.6, 0.7, 0.8, 0.9}};
         l.kth_similarity[9] = -kInf;  // 9 admits anything
         std::vector<float> near_two = raw[2];
         near_two[0] += 0.01f;
         ASSERT_TRUE(l.update(5, near_two).has_value());
         EXPECT_EQ(pairs(l.edges), (Pairs{{1, 8}, {4, 7}, {2, 5}, {5, 9}}));
         EXPECT_EQ(l.edges.weight[0], 0.6);
       }},
      {"update of the only star replaces its vector and keeps its place",
       [] {
         SpaceLayout l = manual({{1, 2}}, {{5, 5, 5}}, 7);
         l.mean = {0, 0};
         auto moved = l.update(0, std::vector<float>{3, 4});
         ASSERT_TRUE(moved.has_value());
         EXPECT_TRUE(moved->empty());
         EXPECT_EQ(l.positions[0], (Point{5, 5, 5}));
         EXPECT_EQ(l.vectors.data, (std::vector<float>{0.6f, 0.8f}));
       }},
      {"update lists only the stars that ended somewhere else",
       [] {
         // Star 1's nearest neighbour sits at the origin: the weighted
         // centre is where star 1 already was, so nothing is listed.
         SpaceLayout stays = manual(kFour, {{0, 0, 0}, {0, 0, 0}, {9, 9, 9}, {-9, 9, 9}}, 1);
         auto moved = stays.update(1, std::vector<float>{1, 0.1f, 0});
         ASSERT_TRUE(moved.has_value());
         EXPECT_TRUE(moved->empty());
         SpaceLayout goes = manual(kFour, {{0, 0, 0}, {2, 0, 0}, {9, 9, 9}, {-9, 9, 9}}, 1);
         moved = goes.update(1, std::vector<float>{1, 0.1f, 0});
         ASSERT_TRUE(moved.has_value());
         EXPECT_EQ(*moved, Indices{1});
       }},
      {"failures change nothing",
       [] {
         SpaceLayout l = manual(kFour, std::vector<Point>(4), 2);
         const SpaceLayout before = l;
         EXPECT_EQ(l.update(4, std::vector<float>{1, 2, 3}).error().text(), "update: index 4 out of range 4");
         EXPECT_EQ(l.update(1, std::vector<float>{1, 2}).error().text(), "vector dimension mismatch");
         EXPECT_EQ(l.add(std::vector<float>{1, 2}, {}).error().text(), "vector dimension mismatch");
         EXPECT_EQ(l.vectors.data, before.vectors.data);
         EXPECT_EQ(l.positions, before.positions);
         EXPECT_EQ(l.kth_similarity, before.kth_similarity);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

TEST(IncrementalPlacement, AddIntoAChartedLayout) {
  const auto raw = test_data::clustered_vectors(301, 12, 5, 31);
  const std::vector<std::vector<float>> first(raw.begin(), raw.end() - 1);
  for (AddMode mode : {AddMode::NewOnly, AddMode::NewAndNeighbours}) {
    Params p;
    p.threads = 2;
    p.add_mode = mode;
    SpaceLayout l = *layout_space(first, p, {});
    const std::vector<Point> before = l.positions;
    const std::size_t edges_before = l.edges.size();
    std::vector<float> reports;
    auto moved = l.add(raw.back(), [&](float f) { reports.push_back(f); });
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(l.positions.size(), 301u);
    EXPECT_GE(l.edges.size(), edges_before + 7);
    EXPECT_EQ(reports.back(), 1.0f);
    EXPECT_EQ(moved->back(), 300u);
    EXPECT_TRUE(std::is_sorted(moved->begin(), moved->end()));
    for (std::size_t i = 0; i < 300; ++i) {
      const bool listed = std::find(moved->begin(), moved->end(), i) != moved->end();
      EXPECT_EQ(listed, l.positions[i] != before[i]) << i;
    }
    if (mode == AddMode::NewOnly) {
      EXPECT_EQ(*moved, Indices{300});
    }
  }
}

}  // namespace
}  // namespace tolvar::core::layout
