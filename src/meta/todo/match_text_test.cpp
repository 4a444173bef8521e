#include "meta/todo/match_text.h"

#include <gtest/gtest.h>

namespace tolvar::meta::todo {
namespace {

TEST(MatchText, FoldForMatchKeepsLettersAndDigitsInPlainForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : std::vector<Case>{{"Blue Road (Live)", "blueroadlive"},
                                         {"Straße", "strasse"},
                                         {"Ærø Þing", "aerothing"},
                                         {"Łódź ĸŉſ", "lodzkns"},
                                         {"Café × 2 ÷ 3", "cafe23"},
                                         {"Ωmega 東京", "ωmega東京"},
                                         {"  ", ""}}) {
    EXPECT_EQ(fold_for_match(c.in), c.out) << c.in;
  }
}

TEST(MatchText, LeadingNumberReadsZeroUnlikeTheOrganiser) {
  struct Case {
    const char* in;
    std::optional<std::uint64_t> out;
  };
  for (const auto& c : std::vector<Case>{{"3/12", 3},
                                         {" 07 ", 7},
                                         {"0", 0},
                                         {"A1", std::nullopt},
                                         {"", std::nullopt},
                                         {"99999999999999999999999", std::nullopt}}) {
    EXPECT_EQ(leading_number(c.in), c.out) << c.in;
  }
}

TEST(MatchText, SameTextIsLooseByWords) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const auto& c : std::vector<Case>{{"Blue Road", "blue road", true},
                                         {"Blue Road", "Blue Road (Deluxe Edition)", true},
                                         {"Café Society", "Cafe Society", true},
                                         {"Blue Road", "Red Road", false},
                                         {"", "", false},
                                         {"Blue", "", false}}) {
    EXPECT_EQ(same_text(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(MatchText, FileFieldReadsAnyKeyOfTheFieldAndSplitsValues) {
  const std::vector<std::pair<std::string, std::string>> tags{
      {"ALBUMARTIST", std::string("\0Ann\0Bob", 8)}, {"tracknumber", "3/12"}, {"title", "  "}, {"TIT2", "Song"}};
  EXPECT_EQ(file_field(tags, "albumartist"), "Ann");
  EXPECT_EQ(file_field(tags, "tracknumber"), "3/12");
  EXPECT_EQ(file_field(tags, "title"), "Song");  // the blank one doesn't count
  EXPECT_EQ(file_field(tags, "album"), std::nullopt);
}

}  // namespace
}  // namespace tolvar::meta::todo
