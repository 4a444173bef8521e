#include "tagkey/edit_distance.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvar::tagkey {
namespace {

TEST(WithinEditDistance, CountsCharactersWithSwapsAsOneEdit) {
  struct Case {
    std::string a, b;
    std::size_t max;
    std::optional<std::size_t> distance;
  };
  const Case cases[] = {
      {"ab", "ba", 1, 1},
      {"abcd", "acbd", 1, 1},
      {"abcd", "badc", 2, 2},
      {"flaw", "lawn", 1, std::nullopt},
      {"flaw", "lawn", 2, 2},
      {"ab", "", 2, 2},
      {"ab", "", 1, std::nullopt},  // lengths alone rule it out
      {"", "", 0, 0},
      {"reggae", "reggae", 0, 0},
      {"kitten", "sitting", 3, 3},
      {"kitten", "sitting", 2, std::nullopt},
      {"abcdef", "uvwxyz", 2, std::nullopt},
      {"abcdef", "uvwxyz", 6, 6},
      // a swapped pair may not be edited again, so this is 3, not 2
      {"ca", "abc", 3, 3},
      {"ca", "abc", 2, std::nullopt},
      // characters, not bytes
      {"ß", "s", 1, 1},
      {"straße", "strasse", 2, 2},
      {"синтипоп", "синтипор", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(within_edit_distance(c.a, c.b, c.max), c.distance) << c.a << " / " << c.b << " max " << c.max;
  }
}

TEST(FuzzyKeyMatch, AllowsEditsByQueryLength) {
  struct Case {
    std::string query, candidate;
    FuzzyConfig config;
    bool matched;
    int distance;
  };
  const FuzzyConfig standard = kStandardFuzzyConfig;
  FuzzyConfig off = standard;
  off.max_edits = 0;
  FuzzyConfig one = standard;
  one.max_edits = 1;
  FuzzyConfig many = standard;
  many.max_edits = 5;
  FuzzyConfig any_first = standard;
  any_first.same_first_char = false;

  const Case cases[] = {
      {"roc", "rock", standard, false, 0},  // three characters: never with edits
      {"rokc", "rock", standard, true, 1},
      {"reggea", "reggae", standard, true, 1},
      {"pock", "rock", standard, false, 0},  // first characters differ
      {"rock", "rock", standard, false, 0},  // equal keys are not a typo
      {"hxuxe", "house", standard, false, 0},  // five characters: one edit
      {"rxxk", "rock", standard, false, 0},
      {"raggea", "reggae", standard, true, 2},  // six characters: two edits
      {"rxggxx", "reggae", standard, false, 0},
      // the beginning of a longer candidate
      {"electrnic", "electronicdancemusic", standard, true, 1},
      {"prog", "progressive", standard, true, 0},
      {"rocxk", "rockabilly", standard, true, 1},    // only through one character fewer
      {"reggxae", "reggaeton", standard, true, 1},   // nearer through one character fewer
      {"progresive", "progressivemetal", standard, true, 1},
      // characters, not bytes
      {"рокк", "рок", standard, true, 1},
      {"рок", "рокк", standard, false, 0},
      {"", "", standard, false, 0},
      // other configurations
      {"rokc", "rock", off, false, 0},
      {"raggea", "reggae", one, false, 0},
      {"raggea", "reggae", many, true, 2},
      {"rxggxx", "reggae", many, false, 0},  // never more than two edits
      {"pock", "rock", any_first, true, 1},
  };
  for (const auto& c : cases) {
    const auto [matched, distance] = fuzzy_key_match(c.query, c.candidate, c.config);
    EXPECT_EQ(matched, c.matched) << c.query << " / " << c.candidate;
    if (c.matched && matched) {
      EXPECT_EQ(distance, c.distance) << c.query << " / " << c.candidate;
    }
  }
}

}  // namespace
}  // namespace tolvar::tagkey
