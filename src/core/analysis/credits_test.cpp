#include "core/analysis/credits.h"

#include <gtest/gtest.h>

namespace tolvar::core::analysis {
namespace {

TEST(Credits, FeaturingMarker) {
  EXPECT_TRUE(featuring_marker("A FEAT. B"));
  EXPECT_EQ(featuring_marker("A ft B"), (std::pair<std::size_t, std::size_t>{1, 5}));
  EXPECT_TRUE(featuring_marker("A featuring B"));
  EXPECT_FALSE(featuring_marker("A feat.B"));
  EXPECT_FALSE(featuring_marker("Afeat. B"));
  EXPECT_FALSE(featuring_marker("A (feat. B)"));
  // Text that lower-casing would lengthen before the marker still finds it in place.
  EXPECT_EQ(featuring_marker("\xC4\xB0stanbul Ft. B"), (std::pair<std::size_t, std::size_t>{9, 14}));
}

TEST(Credits, SplitCredits) {
  EXPECT_EQ(split_credits("A & B feat. C, D & E"),
            (std::vector<CreditPart>{{"A & B", false}, {"C", true}, {"D", true}, {"E", true}}));
  EXPECT_EQ(split_credits("A, B & C"), (std::vector<CreditPart>{{"A", false}, {"B & C", true}}));
  EXPECT_EQ(split_credits("A (feat. B)"), (std::vector<CreditPart>{{"A (feat. B)", false}}));
}

TEST(Credits, SplitFeaturingNeedsAMarker) {
  EXPECT_FALSE(split_featuring("A, B"));
  EXPECT_EQ(split_featuring("A feat. B"), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace tolvar::core::analysis
