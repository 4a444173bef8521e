#include "core/store/featured_artists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvar::core::store {
namespace {

using analysis::CreditPart;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

CreditPart main_(std::string name) { return {std::move(name), false}; }
CreditPart feat(std::string name) { return {std::move(name), true}; }

TEST(FeatSuggestion, AddsTheFeaturedNamesTheCreditLacks) {
  struct Case {
    std::vector<CreditPart> credit;
    std::string title;
    std::optional<std::string> value;
  } cases[] = {
      {{main_("A")}, "Song (feat. B)", "A feat. B"},
      {{main_("A")}, "Song (feat. a)", std::nullopt},  // credited already, ASCII case aside
      {{main_("A"), feat("B")}, "Song (ft. B, C)", "A feat. B & C"},
      {{main_("A"), main_("B")}, "Song (feat. C)", "A & B feat. C"},
      {{main_("A")}, "Song [FEATURING B & C]", "A feat. B & C"},
      {{main_("A"), main_("B"), main_("C")}, "Song ft. D", "A, B & C feat. D"},
      {{main_("A")}, "Song", std::nullopt},
      {{}, "Song (feat. B)", std::nullopt},
      {{main_("élan")}, "Song (feat. Élan)", "élan feat. Élan"},  // case beyond ASCII counts
      {{main_("A")}, "Defeat. Song", std::nullopt},                // "feat" inside a word is no marker
  };
  for (const auto& c : cases) {
    const auto s = feat_suggestion(c.credit, c.title);
    ASSERT_EQ(s.has_value(), c.value.has_value()) << c.title;
    if (!s) continue;
    EXPECT_EQ(*s, (FieldSuggestion{*c.value, "title", "Featured artists named in the title", 2})) << c.title;
  }
}

TEST(FeatCreditText, GroupsMainAndFeaturedNames) {
  struct Case {
    std::vector<CreditPart> credit;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{main_("A")}, "A"},
      {{main_("A"), main_("B")}, "A & B"},
      {{feat("B"), main_("A")}, "A feat. B"},
      {{feat("B"), feat("C")}, "B & C"},
      {{main_("A"), feat("B"), feat("C"), feat("D")}, "A feat. B, C & D"},
  };
  for (const auto& c : cases) EXPECT_EQ(feat_credit_text(c.credit), c.text);
}

TEST(CreditNames, NamesAfterTheFirstMarker) {
  EXPECT_THAT(credit_names("Song  (Feat.  B,  C)"), ElementsAre("B", "C"));
  EXPECT_THAT(credit_names("Song (feat.)"), IsEmpty());
  EXPECT_THAT(credit_names("Song"), IsEmpty());
}

}  // namespace
}  // namespace tolvar::core::store
