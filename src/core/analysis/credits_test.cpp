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

namespace tolvar::core::analysis {
namespace {

using Names = std::vector<std::string>;
using Parts = std::vector<CreditPart>;

TEST(Credits, SeveralArtists) {
  const std::pair<const char*, bool> cases[] = {
      {"A, B", true}, {"A ft. B", true}, {"A & B", false}, {"A,B", false}, {"A (feat. B)", false}, {"", false},
  };
  for (const auto& [text, several] : cases) EXPECT_EQ(has_several_artists(text), several) << text;
}

TEST(Credits, FeaturedNamesOfATitle) {
  const std::pair<const char*, Names> cases[] = {
      {"Song (feat. C & D) [Live]", {"C", "D Live"}},
      {"Song [ft. X, Y]", {"X", "Y"}},
      {"Song  (featuring\tA)", {"A"}},
      {"Song (Live)", {}},
      {"(feat. A)", {}},  // the marker needs a blank before it, and leading blanks go
      {"", {}},
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(featured_names(text), names) << text;
}

TEST(Credits, MatchingKnownNames) {
  struct Case {
    const char* text;
    Names names;
    Parts parts;
  };
  const Case cases[] = {
      {"A feat. B & C", {"A", "B", "C"}, {{"A", false}, {"B", true}, {"C", true}}},
      {"A feat. B & C", {"B", "A"}, {{"A feat. B & C", false}}},  // not in order from the start
      {"A with B", {"A", "B"}, {{"A", false}, {"B", true}}},
      {"A WITH B", {"A", "B"}, {{"A", false}, {"B", true}}},
      {"A & B, C", {"A", "B", "C"}, {{"A", false}, {"B", false}, {"C", false}}},
      {"A, B ft C & D", {"A", "B", "C", "D"}, {{"A", false}, {"B", false}, {"C", true}, {"D", true}}},
      {"A x B", {"A", "C"}, {{"A x B", false}}},  // a name missing
      {"  A  ", {"A"}, {{"A", false}}},           // one name: the trimmed text
      {"   ", {}, {}},
      {"A and B live", {"A", "B"}, {{"A", false}, {"B", false}}},  // text after the last name ignored
  };
  for (const Case& c : cases) EXPECT_EQ(match_credit_names(c.text, c.names), c.parts) << c.text;
}

TEST(Credits, JoiningNames) {
  const std::pair<Names, const char*> cases[] = {
      {{}, ""}, {{"A"}, "A"}, {{"A", "B"}, "A & B"}, {{"A", "B", "C"}, "A, B & C"},
  };
  for (const auto& [names, text] : cases) EXPECT_EQ(join_credit_names(names), text);
}

}  // namespace
}  // namespace tolvar::core::analysis
