#include "tagkey/genre_key.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvar::tagkey {
namespace {

struct TextCase {
  std::string in;
  std::string out;
};

TEST(CollapseSpaces, JoinsRunsOfUnicodeWhiteSpaceWithOneSpace) {
  const TextCase cases[] = {
      {"  Hip \t Hop\n", "Hip Hop"},
      {"", ""},
      {" \t\r\n ", ""},
      {"R&B  /  Soul", "R&B / Soul"},
      {"Ｈｉｐ\u3000\u3000Ｈｏｐ", "Ｈｉｐ Ｈｏｐ"},       // ideographic space is white space; width stays
      {"a\u00A0\u2003\u2028b\u0085", "a b"},       // no-break, em, line separator, next line
      {"a\u200Bb", "a\u200Bb"},                    // a zero-width space is not white space
      {"Caf\xC3\xA9  \xFF", "Caf\xC3\xA9 \uFFFD"},  // a stray byte reads as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_spaces(c.in), c.out) << "input: " << c.in;
}

TEST(FoldTagText, FoldsEachCharacterOnItsOwn) {
  const TextCase cases[] = {
      // case and width
      {"Hip-Hop", "hip-hop"},
      {"  HIP \t\n HOP  ", "hip hop"},
      {"Ｈｉｐ\u3000Ｈｏｐ", "hip hop"},
      {"ＡＢ！～", "ab!~"},         // both ends of the full-width block
      {"\uFF5F\uFF00", "\uFF5F\uFF00"},  // just past and before it: unchanged
      // lower-casing without context: a final capital sigma is still "σ"
      {"ΣΟΦΟΣ", "σοφοσ"},
      {"ς", "ς"},
      {"İstanbul", "istanbul"},  // "i" + U+0307, and the mark is dropped
      {"Σ\u0301", "σ"},
      // the fold table, before and after lower-casing
      {"Straße", "strasse"},
      {"STRA\u1E9EE", "strasse"},  // capital sharp s lower-cases to ß first
      {"Þór", "thor"},
      {"Æther Œuvre", "aether oeuvre"},
      {"Mötley Crüe", "motley crue"},
      {"ŁÓDŹ ĐAKOVO ȘTEFAN ȚARA", "lodz dakovo stefan tara"},
      {"`a\u00B4b \u02BCc\u2018d\u2019", "'a'b 'c'd'"},
      // combining marks: U+0300 to U+036F go, others stay
      {"e\u0301lectro\u0331", "electro"},
      {"a\u20DD\u1AB0", "a\u20DD\u1AB0"},
      // precomposed letters outside the table keep their accents
      {"ĳ \u01CD \u1EA0", "ĳ \u01CE \u1EA1"},
      // other scripts are lower-cased and kept
      {"Синти-ПОП", "синти-поп"},
      // white space of every kind collapses; a zero-width space is not white space
      {"a\u00A0\u2003b\u200Bc", "a b\u200Bc"},
      {"", ""},
      {"a\xFF" "b", "a\uFFFDb"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_tag_text(c.in), c.out) << "input: " << c.in;
}

TEST(GenreKey, SpellingsOfOneGenreMeetUnderOneKey) {
  const TextCase cases[] = {
      // case, width and punctuation
      {"Hip-Hop", "hiphop"},
      {"hip hop", "hiphop"},
      {"HIP  HOP ", "hiphop"},
      {"Ｈｉｐ\u3000Ｈｏｐ", "hiphop"},
      {"K-Pop", "kpop"},
      {"Mix #2", "mix2"},
      {"Rock\u2014Pop", "rockpop"},  // non-ASCII punctuation is dropped too
      // "&" and an inner "n" read as "and"
      {"Rock & Roll", "rockandroll"},
      {"Rock 'n' Roll", "rockandroll"},
      {"rock n roll", "rockandroll"},
      {"Rock N' Roll", "rockandroll"},
      {"Rock 'N Roll", "rockandroll"},
      {"Rock’n’Roll", "rockandroll"},  // one word "rocknroll", then the alias
      {"Rock-n-Roll", "rockandroll"},
      {"Rock Nn Roll", "rocknnroll"},
      {"N Sync", "nsync"},  // a first or last "n" is an ordinary word
      {"Rock n", "rockn"},
      {"Rock &", "rockand"},
      {"& &", "andand"},
      // abbreviations, whole keys only, looked up once
      {"R&B", "randb"},
      {"RnB", "randb"},
      {"R n B", "randb"},
      {"ＲｎＢ", "randb"},
      {"Rhythm and Blues", "randb"},
      {"Drum & Bass", "drumandbass"},
      {"Drum n Bass", "drumandbass"},
      {"DnB", "drumandbass"},
      {"D&B", "drumandbass"},
      {"D'n'B", "drumandbass"},
      {"EDM", "electronicdancemusic"},
      {"Alt-Rock", "alternativerock"},
      {"Prog Rock", "progressiverock"},
      {"Prog Rock Revival", "progrockrevival"},
      {"OST", "originalsoundtrack"},
      {"J-Rock", "japaneserock"},
      {"Psytrance", "psychedelictrance"},
      // accents and other scripts
      {"Électro", "electro"},
      {"Mötley", "motley"},
      {"Straße", "strasse"},
      {"Þór", "thor"},
      {"Синти-поп", "синтипоп"},
      {"中文 ロック", "中文ロック"},
      {"हिंदी", "हिंदी"},        // vowel signs are Alphabetic, so they stay
      {"Band ½ Ⅳ", "band½ⅳ"},  // numbers of categories No and Nl stay
      // a text of symbols keeps its folded form; only a blank text has no key
      {"&", "&"},
      {"!!!", "!!!"},
      {"  !!  ! ", "!! !"},
      {"", ""},
      {" \t\u3000 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(genre_key(c.in), c.out) << "input: " << c.in;
}

TEST(SameGenre, ComparesKeys) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"Synth-Pop", "synthpop", true},
      {"HIP HOP", "Ｈｉｐ－Ｈｏｐ", true},
      {"Rock", "Rock & Roll", false},
      {"Prog Rock", "Progressive Rock", true},
      {"!!!", "!!", false},
      {"", "   ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_genre(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace tolvar::tagkey
