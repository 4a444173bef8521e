#include "core/layout/axes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/layout/test_vectors.h"

namespace tolvar::core::layout {
namespace {

UnitVectors rows_of(const std::vector<std::vector<float>>& raw) {
  UnitVectors v;
  v.count = raw.size();
  v.dim = raw.empty() ? 0 : raw[0].size();
  for (const auto& r : raw) v.data.insert(v.data.end(), r.begin(), r.end());
  return v;
}

TEST(PrincipalAxes, VectorsAlongOneDirectionGiveThatAxis) {
  // Rows = base + t·u: all the variance lies along u.
  const std::vector<float> base = {0.5f, -1.0f, 2.0f, 0.25f};
  const std::vector<float> u = {0.6f, 0.0f, -0.8f, 0.0f};
  const std::vector<float> t = {-1, 0, 1, 2, 8};
  std::vector<std::vector<float>> raw;
  for (float ti : t) {
    std::vector<float> r(4);
    for (int j = 0; j < 4; ++j) r[j] = base[j] + ti * u[j];
    raw.push_back(r);
  }
  auto axes = principal_axes(rows_of(raw), 2);
  ASSERT_TRUE(axes.has_value());
  EXPECT_NEAR(axes->var_x, axes->total_var, 1e-9 * axes->total_var);
  // Projections on axis 1 are the centred offsets t - 2; the farthest song
  // (t = 8) ends on the positive side.
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(axes->positions[i][0], t[i] - 2.0, 1e-5);
  EXPECT_GT(axes->steps[0], 0u);
}

TEST(PrincipalAxes, NegatedInputsGiveTheSamePositions) {
  const auto raw = test_data::clustered_vectors(60, 12, 4, 9);
  auto negated = raw;
  for (auto& r : negated)
    for (float& x : r) x = -x;
  auto a = principal_axes(rows_of(raw), 3);
  auto b = principal_axes(rows_of(negated), 3);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->positions, b->positions);
}

TEST(PrincipalAxes, TheLowerIndexDecidesTheSignOnATie) {
  auto axes = principal_axes(rows_of({{-1, 0}, {1, 0}}), 1);
  ASSERT_TRUE(axes.has_value());
  EXPECT_EQ(axes->positions[0][0], 1.0);
  EXPECT_EQ(axes->positions[1][0], -1.0);
}

TEST(PrincipalAxes, OneDimensionGivesEqualCoordinates) {
  auto axes = principal_axes(rows_of({{1}, {3}, {-2}, {0.5f}}), 4);
  ASSERT_TRUE(axes.has_value());
  for (const Point& p : axes->positions) {
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[1], p[2]);
  }
}

TEST(PrincipalAxes, ThreadCountDoesNotChangeTheResult) {
  const auto raw = test_data::clustered_vectors(200, 10, 3, 11);
  auto one = principal_axes(rows_of(raw), 1);
  ASSERT_TRUE(one.has_value());
  for (std::uint64_t threads : {3u, 64u}) {
    auto other = principal_axes(rows_of(raw), threads);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->positions, one->positions);
    EXPECT_EQ(other->var_x, one->var_x);
    EXPECT_EQ(other->total_var, one->total_var);
  }
}

TEST(PrincipalAxes, ZeroDimensionIsAnError) {
  UnitVectors v;
  v.count = 2;
  EXPECT_FALSE(principal_axes(v, 1).has_value());
}

}  // namespace
}  // namespace tolvar::core::layout
