// The galaxy's small parts: progress, weights, the edge file and the spread
// of stars with equal vectors.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/clock.h"
#include "base/lap.h"
#include "base/testing/files.h"
#include "core/layout/edge_file.h"
#include "core/layout/galaxy_progress.h"
#include "core/layout/galaxy_test_support.h"
#include "core/layout/galaxy_view.h"
#include "core/layout/star_weights.h"

namespace tolvar::core::layout {
namespace {

using namespace std::chrono_literals;
using test_data::Reports;

TEST(GalaxyProgress, RisesAndIsThrottledToOneReportPer50Ms) {
  base::FakeClock clock;
  base::ScopedClock use(clock);
  Reports r;
  Progress p(r.fn());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Step {
    std::chrono::milliseconds after;
    float fraction;
    bool delivered;
    float then;
  };
  const Step steps[] = {
      {0ms, 0.3f, true, 0.3f},    // the first report always goes through
      {10ms, 0.2f, false, 0.3f},  // too soon, and never backwards
      {39ms, 0.4f, false, 0.4f},  // 49 ms after the last delivered one
      {1ms, nan, true, 0.4f},     // 50 ms: delivered, a NaN keeps the fraction
      {1ms, 1.5f, true, 1.0f},    // the end is never dropped, and limited to 1
      {1ms, -3.0f, true, 1.0f},   // once at 1 every report is "the end"
  };
  for (const auto& s : steps) {
    clock.advance(s.after);
    const auto before = r.seen.size();
    p.report("x", s.fraction);
    EXPECT_EQ(r.seen.size() > before, s.delivered) << s.fraction;
    EXPECT_EQ(p.fraction(), s.then);
    if (s.delivered) {
      EXPECT_EQ(r.seen.back().second, s.then);
    }
  }
}

TEST(GalaxyProgress, TextsOfTheLayoutAndPlacingBands) {
  base::FakeClock clock;
  base::ScopedClock use(clock);
  Reports r;
  Progress p(r.fn());
  auto sink = layout_progress(p, "sound", 0.1f, 0.45f);
  sink({LayoutProgress::Neighbours{1000, 12345}});
  clock.advance(50ms);
  sink({LayoutProgress::Settling{0.5f}});
  clock.advance(50ms);
  neighbour_progress_text(p, 1.0f);
  ASSERT_EQ(r.seen.size(), 3u);
  EXPECT_EQ(r.seen[0].first, "Placing 1,000 of 12,345 songs by sound");
  EXPECT_NEAR(r.seen[0].second, 0.1f + 0.35f * 0.4f * 1000 / 12345, 1e-6);
  EXPECT_EQ(r.seen[1].first, "Settling the layout by sound");
  EXPECT_NEAR(r.seen[1].second, 0.1f + 0.35f * 0.7f, 1e-6);
  EXPECT_EQ(r.seen[2].first, "Settling its neighbours by text");
  EXPECT_NEAR(r.seen[2].second, 0.8f, 1e-6);

  const std::pair<std::uint64_t, const char*> groups[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {1234567, "1,234,567"}};
  for (const auto& [n, text] : groups) EXPECT_EQ(group_digits(n), text);
}

TEST(GalaxyProgress, ALapJustUnderAMillisecondReportsZero) {
  base::FakeClock clock;
  base::ScopedClock use(clock);
  ::testing::internal::CaptureStderr();
  base::LapTimer t("galaxy start:");
  clock.advance(999999ns);
  t.lap("gather");
  clock.advance(1234ms);
  t.lap("reuse");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("perf: galaxy start: gather 0 ms"), std::string::npos) << err;
  EXPECT_NE(err.find("perf: galaxy start: reuse 1234 ms"), std::string::npos) << err;
}

TEST(StarWeights, PlaysPopularityAndRatings) {
  struct Case {
    const char* what;
    PlayCounts plays;
    Listeners popularity;
    Ratings ratings;
    std::vector<float> want;  // for ids 1 and 2
  };
  const float quiet = 0.5f / (0.5f * 1.0f);  // no data at all: every size is 1
  const float small = 0.5f / static_cast<float>(std::log(100.0) + 1.0);
  const Case cases[] = {
      {"no data", {}, {}, {}, {quiet, quiet}},
      {"one played, top listeners", {{2, 99}}, {{2, 500}}, {}, {small, 1.0f}},
      {"rated 10 and 4", {}, {}, {{1, 10}, {2, 4}}, {0.25f + 0.75f, 0.25f + 0.3f}},
      {"rating 0 is no rating", {}, {}, {{1, 0}}, {1.0f, 1.0f}},
      {"top of 1 listener", {}, {{1, 1}}, {}, {1.0f, 0.5f}},
  };
  const std::int64_t ids[] = {1, 2};
  for (const auto& c : cases) {
    const auto w = star_weights(ids, c.plays, c.popularity, c.ratings);
    ASSERT_EQ(w.size(), 2u) << c.what;
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(w[i], c.want[i], 1e-5) << c.what << " id " << ids[i];
  }
  EXPECT_TRUE(star_weights({}, {}, {}, {}).empty());
  EXPECT_EQ(rating_share(std::nullopt), 0.0f);
  EXPECT_EQ(rating_share(13), 1.0f);
}

class EdgeFileTest : public test_data::GalaxyTest {
 protected:
  const std::string key_ = "0123456789abcdef";
  EdgeGraph sound_{{{0, 1}, {0, 2}, {1, 2}}, {0.5f, 0.25f, 1.0f}};
  EdgeGraph text_{{{1, 3}}, {0.01f}};
  std::filesystem::path path_ = dir() / "library.db.galaxy-edges";
};

TEST_F(EdgeFileTest, WholeFilesReadBackAndAnyDamageMeansNone) {
  EXPECT_EQ(edge_file_path(store()), path_);
  write_edge_file(path_, key_, sound_, text_);
  const std::string whole = test_support::read_file(path_);
  ASSERT_EQ(whole.size(), 20 + key_.size() + 12 * 4);
  auto back = read_edge_file(path_, key_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first, sound_);
  EXPECT_EQ(back->second, text_);

  // Cut anywhere, one byte long, another key, a damaged magic.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    test_support::write_file(path_, whole.substr(0, n));
    EXPECT_FALSE(read_edge_file(path_, key_)) << "cut at " << n;
  }
  test_support::write_file(path_, whole + "x");
  EXPECT_FALSE(read_edge_file(path_, key_));
  test_support::write_file(path_, whole);
  EXPECT_FALSE(read_edge_file(path_, "0123456789abcdee"));
  EXPECT_FALSE(read_edge_file(path_, "0123"));
  for (std::size_t i = 0; i < 8; ++i) {
    std::string bad = whole;
    bad[i] ^= 0x20;
    test_support::write_file(path_, bad);
    EXPECT_FALSE(read_edge_file(path_, key_)) << "magic byte " << i;
  }
  std::filesystem::remove(path_);
  EXPECT_FALSE(read_edge_file(path_, key_));

  write_edge_file(path_, key_, {}, {});
  EXPECT_EQ(std::filesystem::file_size(path_), 36u);
  back = read_edge_file(path_, key_);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->first.pairs.empty() && back->second.pairs.empty());
}

TEST_F(EdgeFileTest, AFailedRenameIsLoggedAndLeavesTheTemporaryFile) {
  // A folder in the file's place can't be replaced by a rename.
  std::filesystem::create_directories(path_ / "in the way");
  write_edge_file(path_, key_, sound_, text_);
  EXPECT_TRUE(std::filesystem::exists(path_.native() + ".tmp"));
  EXPECT_TRUE(logged("galaxy: the edge file couldn't be saved ("));
  EXPECT_TRUE(logged("); the next start works the edges out again"));
}

TEST(SpreadDuplicates, EqualVectorsAreSpreadAroundTheirFirstStar) {
  // Five distinct points on a line, one apart: the spread is 0.9.
  std::vector<Pos3> pos;
  std::vector<std::vector<float>> vec;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    pos.push_back({static_cast<float>(i), 0, 0});
    vec.push_back({static_cast<float>(i)});
    ids.push_back(100 + i);
  }
  // A copy of vector 0 (a group of two) and twelve of vector 4 (thirteen).
  for (int i = 0; i < 1; ++i) {
    pos.push_back({50, 50, 50});
    vec.push_back({0.0f});
    ids.push_back(200 + i);
  }
  for (int i = 0; i < 12; ++i) {
    pos.push_back({-9, -9, -9});
    vec.push_back({4.0f});
    ids.push_back(300 + i);
  }
  // A negative zero is another vector.
  pos.push_back({7, 7, 7});
  vec.push_back({-0.0f});
  ids.push_back(400);

  AnchorMap anchors;
  std::vector<Pos3> first = pos;
  const float spread = spread_duplicates(first, vec, ids, 0, false, anchors);
  EXPECT_FLOAT_EQ(spread, 0.9f);
  ASSERT_EQ(anchors.size(), 2u);
  auto dist = [](const Pos3& a, const Pos3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  };
  for (std::size_t i : {0u, 5u}) EXPECT_LE(dist(first[i], pos[0]), 0.6f * spread + 1e-5f) << i;
  EXPECT_NE(first[0], first[5]);
  EXPECT_FLOAT_EQ(anchors.begin()->second.radius + std::prev(anchors.end())->second.radius, (0.6f + 1.4f) * spread);
  EXPECT_EQ(first[18], pos[18]);  // -0 stands alone
  EXPECT_EQ(first[1], pos[1]);

  // Later refreshes keep the fixed spread and the first anchors, and a
  // member lands on the same place each time.
  std::vector<Pos3> again = pos;
  again[0] = {30, 30, 30};
  EXPECT_EQ(spread_duplicates(again, vec, ids, spread, true, anchors), spread);
  EXPECT_EQ(again[5], first[5]);

  // A single distinct vector: spread 0, nothing moves.
  AnchorMap none;
  std::vector<Pos3> same = {{1, 2, 3}, {4, 5, 6}};
  const std::vector<std::vector<float>> one = {{1.0f}, {1.0f}};
  const std::int64_t two_ids[] = {1, 2};
  EXPECT_EQ(spread_duplicates(same, one, two_ids, 0, false, none), 0.0f);
  EXPECT_EQ(same[0], (Pos3{1, 2, 3}));
}

}  // namespace
}  // namespace tolvar::core::layout
