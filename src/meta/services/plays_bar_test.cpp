#include "meta/services/plays_bar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/testing/store_fixture.h"

namespace tolvar::meta::services {
namespace {

class PlaysBarTest : public tolvar::testing::StoreTest {};

TEST_F(PlaysBarTest, WhichPlaysCount) {
  struct Case {
    std::optional<double> length;  // none: unknown
    std::uint32_t bar;
    double played;
    bool counts;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases{
      {200, 50, 100, true},   {200, 50, 99.9, false},  // half of 200 s
      {200, 52, 99.9, false}, {200, 53, 109.9, false}, {200, 53, 110, true},  // 52 → 50, 53 → 55
      {200, 0, 50, true},     {200, 0, 49, false},     // below 25 is 25
      {200, 98, 198, true},   {200, 98, 197.9, false},  // 98 → 100: the length less 2 s
      {200, 150, 198, true},                            // above 100 is 100
      {1000, 50, 240, true},  {1000, 50, 239, false},  // never more than 240 s
      {30, 25, 30, false},    {31, 50, 15.5, true},    // 30 s or less never counts
      {std::nullopt, 50, 240, true}, {std::nullopt, 50, 239, false}, {std::nullopt, 100, 10'000, false},
      {200, 50, nan, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length.value_or(-1) << " s, bar " << c.bar << ", played " << c.played);
    const auto id = add_track("/m/" + std::to_string(count("SELECT count(*) FROM tracks")) + ".flac");
    ASSERT_TRUE(store().db().execute("UPDATE tracks SET duration_s = ?2 WHERE id = ?1", id, c.length));
    const auto counted = count_bar_play(store(), id, 86'400 * 3 + 5, c.bar, c.played);
    ASSERT_TRUE(counted) << counted.error().chain();
    EXPECT_EQ(*counted, c.counts);
    EXPECT_EQ(bar_plays(store(), id).value(), c.counts ? 1 : 0);
  }
  EXPECT_FALSE(count_bar_play(store(), 9999, 0, 50, 1000).value());
}

TEST_F(PlaysBarTest, CountsUpKeepsTheLatestDayAndStopsAtTheCap) {
  const auto id = add_track("/m/a.flac");
  ASSERT_TRUE(record_bar_play(store(), id, 86'400 * 10));
  ASSERT_TRUE(record_bar_play(store(), id, 86'400 * 2));  // an older play
  ASSERT_TRUE(record_bar_play(store(), id, -5));
  EXPECT_EQ(bar_plays(store(), id).value(), 3);
  EXPECT_EQ(count("SELECT last_day FROM plays_bar"), 10);
  EXPECT_EQ(count("SELECT sent + sent_day FROM plays_bar"), 0);
  ASSERT_TRUE(store().db().execute("UPDATE plays_bar SET plays = 100000"));
  ASSERT_TRUE(record_bar_play(store(), id, 86'400 * 11));
  EXPECT_EQ(bar_plays(store(), id).value(), 100'000);
  EXPECT_EQ(count("SELECT last_day FROM plays_bar"), 11);
}

}  // namespace
}  // namespace tolvar::meta::services
