#include "core/layout/knn.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "core/layout/dot_kernels.h"
#include "core/layout/test_vectors.h"
#include "core/layout/worker_team.h"

namespace tolvar::core::layout {
namespace {

using detail::DotPath;

// The search exactly as the graph is defined: blocks of 16 rows, every
// candidate in ascending order, a strictly greater similarity moves ahead.
NeighbourLists reference_knn(const UnitVectors& v, std::uint64_t k) {
  const std::uint64_t n = v.count;
  NeighbourLists out;
  out.neighbours.assign(n * k, 0);
  out.similarities.assign(n * k, -std::numeric_limits<float>::infinity());
  std::vector<std::uint64_t> fill(n, 0);
  for (std::uint64_t c = 0; c < n; ++c) {
    for (std::uint64_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const float s = detail::dot_on(DotPath::Scalar, v.row(r), v.row(c), v.dim);
      std::uint32_t* nb = out.neighbours.data() + r * k;
      float* sim = out.similarities.data() + r * k;
      std::uint64_t& f = fill[r];
      if (f == k && !(s > sim[k - 1])) continue;
      const std::uint64_t old = f;
      if (f < k) ++f;
      std::uint64_t j = std::min(old, k - 1);
      while (j > 0 && s > sim[j - 1]) {
        sim[j] = sim[j - 1];
        nb[j] = nb[j - 1];
        --j;
      }
      sim[j] = s;
      nb[j] = static_cast<std::uint32_t>(c);
    }
  }
  return out;
}

std::vector<std::uint32_t> bits_of(const std::vector<float>& v) {
  std::vector<std::uint32_t> out;
  for (float x : v) out.push_back(std::bit_cast<std::uint32_t>(x));
  return out;
}

// Clustered rows plus exact twins, so equal similarities (ties) occur.
UnitVectors test_rows(std::size_t n, std::size_t dim) {
  auto raw = test_data::clustered_vectors(n, dim, 5, 1234);
  for (std::size_t i = 3; i < n; i += 7) raw[i] = raw[i - 3];
  return unit_vectors(raw)->vectors;
}

TEST(Knn, TiledSearchGivesTheDefinedListsOnEveryPathAndThreadCount) {
  for (std::size_t n : {2u, 15u, 16u, 17u, 1000u}) {
    for (std::size_t dim : {37u, 48u}) {
      const UnitVectors rows = test_rows(n, dim);
      const std::uint64_t k = std::min<std::uint64_t>(n - 1, 7);
      const NeighbourLists want = reference_knn(rows, k);
      const EdgeList want_edges = graph_edges(want.neighbours, want.similarities, k);
      for (DotPath path : detail::supported_dot_paths()) {
        for (std::uint64_t threads : {1u, 2u, 3u, 64u}) {
          SCOPED_TRACE(::testing::Message() << "n=" << n << " dim=" << dim << " path=" << static_cast<int>(path)
                                          << " threads=" << threads);
          auto got = detail::knn_graph_on(path, rows, k, threads, false, {});
          ASSERT_TRUE(got.has_value());
          EXPECT_EQ(got->neighbours, want.neighbours);
          EXPECT_EQ(bits_of(got->similarities), bits_of(want.similarities));
          const EdgeList edges = graph_edges(got->neighbours, got->similarities, k);
          EXPECT_EQ(edges.from, want_edges.from);
          EXPECT_EQ(edges.to, want_edges.to);
          EXPECT_EQ(edges.weight, want_edges.weight);
        }
      }
    }
  }
}

// 16 lane sums by fused multiply-add, folded l+8, l+4, l+2, l+1.
float lane_dot(const std::vector<float>& a, const std::vector<float>& b) {
  float lanes[16] = {};
  for (std::size_t i = 0; i < a.size(); ++i) lanes[i % 16] = std::fma(a[i], b[i], lanes[i % 16]);
  for (int w = 8; w >= 1; w /= 2)
    for (int l = 0; l < w; ++l) lanes[l] = lanes[l] + lanes[l + w];
  return lanes[0];
}

TEST(Knn, DotPathsAgreeBitForBit) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  const std::vector<DotPath> paths = detail::supported_dot_paths();
  for (std::size_t dim = 0; dim <= 100; ++dim) {
    for (int round = 0; round < 20; ++round) {
      std::vector<float> a(dim), b(dim);
      for (std::size_t i = 0; i < dim; ++i) {
        // Mix large, tiny (products that round to -0) and cancelling values.
        const int kind = static_cast<int>(rng() % 4);
        a[i] = kind == 0 ? uniform(rng) * 1e-30f : kind == 1 ? uniform(rng) * 1e6f : uniform(rng);
        b[i] = kind == 0 ? -std::abs(uniform(rng)) * 1e-30f : uniform(rng);
      }
      const std::uint32_t want = std::bit_cast<std::uint32_t>(lane_dot(a, b));
      for (DotPath path : paths) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(detail::dot_on(path, a.data(), b.data(), dim)), want)
            << "dim=" << dim << " path=" << static_cast<int>(path);
      }
      EXPECT_EQ(std::bit_cast<std::uint32_t>(dot(a, b)), want);
    }
  }
}

TEST(Knn, TwinsAreEachOthersFirstNeighbourWithOneEdge) {
  // Two equal vectors among unlike ones: one edge, weight 1.0 within rounding, never above.
  std::vector<std::vector<float>> raw = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 2}, {0, 0, 1, 2}, {0, 0, 0, -1}};
  auto unit = unit_vectors(raw);
  ASSERT_TRUE(unit.has_value());
  auto lists = knn_graph(unit->vectors, 2, 2, false, {});
  ASSERT_TRUE(lists.has_value());
  EXPECT_EQ(lists->neighbours[2 * 2], 3u);
  EXPECT_EQ(lists->neighbours[3 * 2], 2u);
  const EdgeList edges = graph_edges(lists->neighbours, lists->similarities, 2);
  int twin_edges = 0;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    EXPECT_LE(edges.weight[e], 1.0);
    EXPECT_GE(edges.weight[e], 0.01);
    if (edges.from[e] == 2 && edges.to[e] == 3) {
      ++twin_edges;
      EXPECT_NEAR(edges.weight[e], 1.0, 1e-6);
    }
    if (e > 0) {
      EXPECT_TRUE(std::pair(edges.from[e - 1], edges.to[e - 1]) < std::pair(edges.from[e], edges.to[e]));
    }
  }
  EXPECT_EQ(twin_edges, 1);
}

TEST(Knn, ARowAtTheMeanTakesTheFirstSongsWithTheFloorWeight) {
  // Song 0 equals the mean of the four: its row is zero, every similarity 0.
  std::vector<std::vector<float>> raw = {{0, 0, 0}, {1, 2, 0}, {-1, -2, 0}, {0, 0, 0}};
  raw.push_back({0, 0, 5});
  raw.push_back({0, 0, -5});
  auto unit = unit_vectors(raw);
  ASSERT_TRUE(unit.has_value());
  for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(unit->vectors.row(0)[j], 0.0f);
  auto lists = knn_graph(unit->vectors, 3, 1, false, {});
  ASSERT_TRUE(lists.has_value());
  EXPECT_EQ(std::vector<std::uint32_t>(lists->neighbours.begin(), lists->neighbours.begin() + 3),
            (std::vector<std::uint32_t>{1, 2, 3}));
  const EdgeList edges = graph_edges(lists->neighbours, lists->similarities, 3);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (edges.from[e] == 0) {
      EXPECT_EQ(edges.weight[e], 0.01);
    }
  }
}

TEST(Knn, EdgeListsOfSmallGraphs) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> raw;
    std::uint64_t k;
    std::vector<std::uint32_t> from, to;
    std::vector<double> weight;
  };
  const std::vector<Case> cases = {
      // Two songs, k = 1: the pair is mutual and gives one edge; opposite
      // vectors have similarity -1, which the floor raises to 0.01.
      {"pair", {{1, 0}, {-1, 0}}, 1, {0}, {1}, {0.01}},
      // Three songs on a line: 0 and 2 are opposite, 1 is the mean.
      {"line", {{1, 0}, {0, 0}, {-1, 0}}, 1, {0, 1}, {1, 2}, {0.01, 0.01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto unit = unit_vectors(c.raw);
    ASSERT_TRUE(unit.has_value());
    auto lists = knn_graph(unit->vectors, c.k, 4, false, {});
    ASSERT_TRUE(lists.has_value());
    const EdgeList edges = graph_edges(lists->neighbours, lists->similarities, c.k);
    EXPECT_EQ(edges.from, c.from);
    EXPECT_EQ(edges.to, c.to);
    EXPECT_EQ(edges.weight, c.weight);
  }
}

TEST(Knn, GraphEdgesKeepsTheHighestWeightOfAPairAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Row 0: neighbours 1 (0.5) and 2 (NaN); row 1: 0 (0.9) and 2 (2.0); row 2: 1 (-3).
  const std::vector<std::uint32_t> nb = {1, 2, 0, 2, 1, 0};
  const std::vector<float> sim = {0.5f, nan, 0.9f, 2.0f, -3.0f, 0.2f};
  const EdgeList edges = graph_edges(nb, sim, 2);
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges.from, (std::vector<std::uint32_t>{0, 0, 1}));
  EXPECT_EQ(edges.to, (std::vector<std::uint32_t>{1, 2, 2}));
  EXPECT_EQ(edges.weight[0], static_cast<double>(0.9f));
  // (0, 2) has NaN and 0.2: a positive NaN sorts above every number.
  EXPECT_TRUE(std::isnan(edges.weight[1]));
  EXPECT_EQ(edges.weight[2], 1.0);
}

TEST(Knn, FailuresAreErrors) {
  EXPECT_EQ(unit_vectors(std::vector<std::vector<float>>{{1, 2}, {1}}).error().text(),
            "all vectors must have the same dimension");
  EXPECT_EQ(unit_vector(std::vector<float>{1, 2}, std::vector<double>{0}).error().text(),
            "vector dimension mismatch");
  auto unit = unit_vectors(std::vector<std::vector<float>>{{1, 2}, {2, 1}, {0, 1}});
  EXPECT_EQ(knn_graph(unit->vectors, 3, 1, false, {}).error().text(), "need more than k=3 vectors, got 3");
}

TEST(Knn, ProgressEndsWithTheSongCount) {
  const UnitVectors rows = test_rows(300, 16);
  std::vector<std::uint64_t> seen;
  auto lists = knn_graph(rows, 5, 3, false, [&](std::uint64_t done) { seen.push_back(done); });
  ASSERT_TRUE(lists.has_value());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 300u);
  for (std::uint64_t s : seen) EXPECT_LE(s, 300u);
}

TEST(Knn, SpaceEdgesOfTinySpacesStartNoThread) {
  for (std::size_t n : {0u, 1u}) {
    const std::uint64_t before = WorkerTeam::threads_started();
    auto edges = space_edges(test_data::clustered_vectors(n, 8, 1, 3), false);
    ASSERT_TRUE(edges.has_value());
    EXPECT_EQ(edges->size(), 0u);
    EXPECT_EQ(WorkerTeam::threads_started(), before);
  }
  auto edges = space_edges(test_data::clustered_vectors(40, 8, 3, 3), false);
  ASSERT_TRUE(edges.has_value());
  EXPECT_GE(edges->size(), 40u * 7 / 2);
}

TEST(Knn, RowSimilaritiesSkipOneRow) {
  const UnitVectors rows = test_rows(20, 9);
  const std::vector<float> query(rows.row(4), rows.row(4) + 9);
  const std::vector<float> all = row_similarities(rows, query, 2, 10);
  const std::vector<float> except = row_similarities_except(rows, query, 4, 2, 10);
  ASSERT_EQ(all.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    if (i + 2 == 4) {
      EXPECT_EQ(except[i], -std::numeric_limits<float>::infinity());
      EXPECT_NEAR(all[i], 1.0f, 1e-6f);
    } else {
      EXPECT_EQ(except[i], all[i]);
      EXPECT_EQ(all[i], dot(std::span(rows.row(i + 2), 9), query));
    }
  }
}

}  // namespace
}  // namespace tolvar::core::layout
