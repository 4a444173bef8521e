#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/store/store.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class GalaxyCoords : public testing::StoreTest {};

TEST_F(GalaxyCoords, PositionsAreKeptPerSpaceAsSinglePrecision) {
  const auto a = add_track("/m/a");
  const auto b = add_track("/m/b");
  ASSERT_TRUE(store().stamp_chart(ChartStamp{"abc", a}));
  ASSERT_TRUE(store().put_coords("text", std::vector<TrackCoords>{{a, 9, 9, 9}}));
  ASSERT_TRUE(store().put_coords("audio", std::vector<TrackCoords>{{b, 1, 2, 3}, {a, 0.1f, -0.5f, 1e-3f}, {b, 4, 5, 6}}));

  // The later of two positions of one track stays, read back as the nearest float.
  EXPECT_THAT(store().coords("audio").value(), ElementsAre(TrackCoords{a, 0.1f, -0.5f, 1e-3f}, TrackCoords{b, 4, 5, 6}));
  EXPECT_THAT(store().coords("text").value(), ElementsAre(TrackCoords{a, 9, 9, 9}));
  EXPECT_EQ(store().chart_stamp().value(), "abc");

  // Rows of tracks left out of a later write stay.
  ASSERT_TRUE(store().put_coords("audio", std::vector<TrackCoords>{{b, 7, 7, 7}}));
  ASSERT_TRUE(store().put_coords("audio", {}));
  EXPECT_THAT(store().coords("audio").value(), ElementsAre(TrackCoords{a, 0.1f, -0.5f, 1e-3f}, TrackCoords{b, 7, 7, 7}));
  EXPECT_THAT(store().coords("elsewhere").value(), IsEmpty());
}

TEST_F(GalaxyCoords, AWriteForAnUnknownTrackWritesNothing) {
  const auto a = add_track("/m/a");
  EXPECT_FALSE(store().put_coords("audio", std::vector<TrackCoords>{{a, 1, 1, 1}, {a + 100, 2, 2, 2}}));
  EXPECT_THAT(store().coords("audio").value(), IsEmpty());
}

TEST_F(GalaxyCoords, AStarWithoutARealPositionIsLeftOutNotTheWholeChart) {
  const auto a = add_track("/m/a");
  const auto b = add_track("/m/b");
  const auto c = add_track("/m/c");
  ASSERT_TRUE(store().put_coords("audio", std::vector<TrackCoords>{{b, 1, 1, 1}}));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(store().put_coords("audio", std::vector<TrackCoords>{{a, 1, 2, 3}, {b, nan, 0, 0}, {c, 0, -inf, 0}}));
  // b's position from the older chart is gone with it.
  EXPECT_THAT(store().coords("audio").value(), ElementsAre(TrackCoords{a, 1, 2, 3}));
}

TEST_F(GalaxyCoords, OneStampAtATime) {
  const auto a = add_track("/m/a");
  const auto b = add_track("/m/b");
  EXPECT_EQ(store().chart_stamp().value(), std::nullopt);
  ASSERT_TRUE(store().stamp_chart(ChartStamp{"first", a}));
  ASSERT_TRUE(store().stamp_chart(ChartStamp{"second", b}));
  EXPECT_EQ(store().chart_stamp().value(), "second");
  EXPECT_EQ(count("SELECT COUNT(*) FROM coords"), 1);

  // A stamp on a track that doesn't exist fails and leaves the old one.
  EXPECT_FALSE(store().stamp_chart(ChartStamp{"third", b + 100}));
  EXPECT_EQ(store().chart_stamp().value(), "second");

  ASSERT_TRUE(store().stamp_chart(ChartStamp{"", a}));
  EXPECT_EQ(store().chart_stamp().value(), "");  // present, though empty

  ASSERT_TRUE(store().stamp_chart(ChartStamp{"x", b}));
  ASSERT_TRUE(store().db().execute("DELETE FROM tracks WHERE id = ?1", b));
  EXPECT_EQ(store().chart_stamp().value(), std::nullopt);

  ASSERT_TRUE(store().stamp_chart(ChartStamp{"y", a}));
  ASSERT_TRUE(store().stamp_chart(std::nullopt));
  EXPECT_EQ(store().chart_stamp().value(), std::nullopt);
}

}  // namespace
}  // namespace tolvar::core::store
