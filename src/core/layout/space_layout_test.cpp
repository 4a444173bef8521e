#include "core/layout/space_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/layout/test_vectors.h"
#include "core/layout/worker_team.h"

namespace tolvar::core::layout {
namespace {

constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

double distance(const Point& a, const Point& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

TEST(SpaceLayout, TinySpaces) {
  {
    const std::uint64_t before = WorkerTeam::threads_started();
    auto none = layout_space({}, Params{}, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->positions.empty());
    EXPECT_TRUE(none->kth_similarity.empty());
    EXPECT_EQ(none->edges.size(), 0u);
    EXPECT_EQ(none->iterations, 0u);
    EXPECT_EQ(none->centre, (Point{0, 0, 0}));
    EXPECT_EQ(none->scale, 1.0);
    EXPECT_EQ(WorkerTeam::threads_started(), before);
  }
  {
    auto one = layout_space(std::vector<std::vector<float>>{{1, 2, 3}}, Params{}, {});
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->positions, (std::vector<Point>{{0, 0, 0}}));
    EXPECT_EQ(one->kth_similarity, std::vector<float>{kMinusInf});
    EXPECT_EQ(one->edges.size(), 0u);
    EXPECT_EQ(one->scale, 1.0);
  }
  {
    // k = 7 is lowered to 1 for two songs.
    auto two = layout_space(std::vector<std::vector<float>>{{1, 2, 3}, {2, 0, 1}}, Params{}, {});
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->edges.from, std::vector<std::uint32_t>{0});
    EXPECT_EQ(two->edges.to, std::vector<std::uint32_t>{1});
    const float s = dot(std::span(two->vectors.row(0), 3), std::span(two->vectors.row(1), 3));
    EXPECT_EQ(two->kth_similarity, (std::vector<float>{s, s}));
  }
}

TEST(SpaceLayout, TheFinishedCloudReachesTheRadius) {
  const auto raw = test_data::clustered_vectors(300, 24, 6, 21);
  Params p;
  p.threads = 4;
  std::vector<LayoutProgress> events;
  auto layout = layout_space(raw, p, [&](const LayoutProgress& e) { events.push_back(e); });
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->params, p);
  EXPECT_GT(layout->iterations, 0u);
  EXPECT_EQ(layout->kth_similarity.size(), 300u);
  double farthest = 0;
  for (const Point& q : layout->positions) {
    Point star;
    for (int a = 0; a < 3; ++a) star[a] = (q[a] - layout->centre[a]) * layout->scale;
    farthest = std::max(farthest, distance(star, {0, 0, 0}));
  }
  EXPECT_NEAR(farthest, 70.0, 1e-9);

  // Neighbour counts first, rising to the song count, then settling up to 1.
  ASSERT_FALSE(events.empty());
  bool settling = false;
  std::uint64_t last_done = 0;
  for (const LayoutProgress& e : events) {
    if (auto* nb = std::get_if<LayoutProgress::Neighbours>(&e.event)) {
      EXPECT_FALSE(settling);
      EXPECT_EQ(nb->total, 300u);
      EXPECT_GE(nb->done, last_done);
      last_done = nb->done;
    } else {
      settling = true;
    }
  }
  EXPECT_EQ(last_done, 300u);
  EXPECT_EQ(std::get<LayoutProgress::Settling>(events.back().event).fraction, 1.0f);
}

TEST(SpaceLayout, AllSongsOnOnePointKeepScaleOne) {
  auto layout = layout_space(std::vector<std::vector<float>>(5, std::vector<float>{1, 1}), Params{}, {});
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->scale, 1.0);
}

TEST(SpaceLayout, ThreadCountDoesNotChangeTheLayout) {
  const auto raw = test_data::clustered_vectors(2100, 16, 8, 5);
  std::vector<SpaceLayout> layouts;
  for (std::uint64_t threads : {1u, 2u, 16u}) {
    Params p;
    p.threads = threads;
    p.maxit = 12;
    auto layout = layout_space(raw, p, {});
    ASSERT_TRUE(layout.has_value());
    layouts.push_back(std::move(*layout));
  }
  for (std::size_t i = 1; i < layouts.size(); ++i) {
    EXPECT_EQ(layouts[i].positions, layouts[0].positions);
    EXPECT_EQ(layouts[i].edges.from, layouts[0].edges.from);
    EXPECT_EQ(layouts[i].edges.weight, layouts[0].edges.weight);
    EXPECT_EQ(layouts[i].scale, layouts[0].scale);
  }
}

TEST(SpaceLayout, KthSimilaritiesPickTheLastSlot) {
  const std::vector<float> sims = {0.9f, 0.5f, 0.8f, 0.7f, 0.6f, 0.1f};
  EXPECT_EQ(kth_similarities(sims, 2, 1, 3), (std::vector<float>{0.7f, 0.1f}));
}

}  // namespace
}  // namespace tolvar::core::layout
