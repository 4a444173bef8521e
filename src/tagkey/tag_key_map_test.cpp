#include "tagkey/tag_key_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tolvar::tagkey {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string describe(const KeyMatch& m) {
  switch (m.kind) {
    case KeyMatch::Kind::Exact: return "exact";
    case KeyMatch::Kind::Prefix: return "prefix";
    case KeyMatch::Kind::Word: return "word";
    case KeyMatch::Kind::Fuzzy: return "fuzzy" + std::to_string(m.distance);
  }
  return "?";
}

std::vector<std::string> describe(const std::vector<KeyCandidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c.name + ":" + describe(c.match));
  return out;
}

TEST(TagKeyMap, AddMergesSpellingsUnderTheirKey) {
  TagKeyMap map(false);
  map.add("Hip Hop", 1, 0b001);
  map.add("Hip-Hop", 5, 0b010);
  map.add("  hip   hop ", 2, 0);
  map.add("Hip  Hop", 3, 0b100);  // the same spelling once collapsed
  map.add(" \t ", 9, 0b1000);     // no key: ignored, and not counted
  map.add("Rock", -4, 0);

  EXPECT_EQ(map.counter(), 5u);
  ASSERT_EQ(map.entries().size(), 2u);

  const TagKeyEntry& hiphop = map.entries()[0];
  EXPECT_EQ(hiphop.key, "hiphop");
  EXPECT_EQ(hiphop.total, 11);
  EXPECT_EQ(hiphop.sources, 0b111);
  ASSERT_EQ(hiphop.spellings.size(), 3u);
  EXPECT_EQ(hiphop.spellings[0].text, "Hip Hop");
  EXPECT_EQ(hiphop.spellings[0].weight, 4);
  EXPECT_EQ(hiphop.spellings[0].seq, 1u);
  EXPECT_EQ(hiphop.spellings[1].text, "Hip-Hop");
  EXPECT_EQ(hiphop.spellings[1].seq, 2u);
  EXPECT_EQ(hiphop.spellings[2].text, "hip hop");
  EXPECT_EQ(hiphop.spellings[2].seq, 3u);

  const TagKeyEntry& rock = map.entries()[1];
  EXPECT_EQ(rock.total, 0);  // a negative weight adds nothing to the total
  EXPECT_EQ(rock.spellings.at(0).seq, 5u);

  EXPECT_EQ(map.get("HIP HOP"), &hiphop);
  EXPECT_EQ(map.get("Ｈｉｐ\u3000Ｈｏｐ"), &hiphop);
  EXPECT_EQ(map.get("Jazz"), nullptr);
  EXPECT_EQ(map.get(""), nullptr);
}

TEST(TagKeyMap, EntryIsFoundOrAppendedEmpty) {
  TagKeyMap map(false);
  TagKeyEntry& jazz = map.entry("jazz");
  EXPECT_TRUE(jazz.spellings.empty());
  EXPECT_FALSE(jazz.display.has_value());
  EXPECT_EQ(map.display_name(jazz), "jazz");  // no spellings: the key

  map.add("Jazz", 2, 1);
  ASSERT_EQ(map.entries().size(), 1u);
  EXPECT_EQ(&map.entry("jazz"), &map.entries()[0]);
  EXPECT_EQ(map.entries()[0].total, 2);
  EXPECT_EQ(map.counter(), 1u);  // entry() numbers nothing
}

TEST(TagKeyMap, DisplayNameIsFirstOrHeaviestSpelling) {
  struct Case {
    bool prefer_first;
    std::vector<std::pair<std::string, std::int64_t>> adds;
    std::string display;
  };
  const Case cases[] = {
      {false, {{"Hip Hop", 1}, {"Hip-Hop", 5}}, "Hip-Hop"},
      {false, {{"Hip Hop", 1}, {"Hip-Hop", 1}}, "Hip Hop"},  // a tie goes to the first seen
      {false, {{"Hip Hop", 3}, {"Hip-Hop", 2}, {"Hip-Hop", 2}}, "Hip-Hop"},
      {true, {{"Hip Hop", 1}, {"Hip-Hop", 5}}, "Hip Hop"},
      {true, {{"Hip Hop", 1}, {"Hip-Hop", 1}}, "Hip Hop"},
  };
  for (const auto& c : cases) {
    TagKeyMap map(c.prefer_first);
    for (const auto& [text, weight] : c.adds) map.add(text, weight, 0);
    ASSERT_EQ(map.entries().size(), 1u);
    EXPECT_EQ(map.display_name(map.entries()[0]), c.display)
        << "prefer_first " << c.prefer_first << ", first add " << c.adds[0].first;
  }
}

TEST(TagKeyMap, SetDisplayFixesTheNameAndAddsItAsASpelling) {
  TagKeyMap map(false);
  map.add("Hip Hop", 10, 0b01);

  TagKeyEntry* e = map.set_display("  HIP-HOP ", 0b10);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e, &map.entries()[0]);
  EXPECT_EQ(e->display, "HIP-HOP");
  EXPECT_EQ(map.display_name(*e), "HIP-HOP");  // beats the heavier spelling
  EXPECT_EQ(e->total, 10);
  EXPECT_EQ(e->sources, 0b11);
  ASSERT_EQ(e->spellings.size(), 2u);
  EXPECT_EQ(e->spellings[1].text, "HIP-HOP");
  EXPECT_EQ(e->spellings[1].weight, 0);
  EXPECT_EQ(map.counter(), 2u);

  EXPECT_EQ(map.set_display("Hip hop", 0)->display, "Hip hop");  // replaces

  EXPECT_EQ(map.set_display(" \t ", 0b100), nullptr);
  EXPECT_EQ(map.counter(), 3u);
  EXPECT_EQ(map.entries().size(), 1u);
  EXPECT_EQ(map.entries()[0].sources, 0b11);

  TagKeyEntry* jazz = map.set_display("Jazz", 0);
  ASSERT_NE(jazz, nullptr);
  EXPECT_EQ(jazz->key, "jazz");
  EXPECT_EQ(map.entries().size(), 2u);
}

class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    map_.add("Hip-Hop", 3, 0);
    map_.add("hip hop", 1, 0);
    map_.add("Rock", 8, 0b1);
    map_.add("Rockabilly", 5, 0);
    map_.add("Reggae", 7, 0);
    map_.add("Electro", 4, 0);
  }
  TagKeyMap map_{false};
};

TEST_F(Resolve, AnswersKnownSuggestUnknownOrEmpty) {
  struct Case {
    std::string name;
    std::string kind;  // "known", "suggest", "unknown", "empty"
    std::string text_or_name;
    std::string key;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {"", "empty", "", "", {}},
      {" \t ", "empty", "", "", {}},
      {"hip hop", "known", "Hip-Hop", "hiphop", {}},
      {"HIP-HOP", "known", "Hip-Hop", "hiphop", {}},
      {"  Jazz   Fusion ", "unknown", "Jazz Fusion", "jazzfusion", {}},
      {"Rokc", "suggest", "Rokc", "rokc", {"Rock:fuzzy1"}},
      {"Reggea", "suggest", "Reggea", "reggea", {"Reggae:fuzzy1"}},
      {"Roc", "unknown", "Roc", "roc", {}},        // too short for edits
      {"Pock", "unknown", "Pock", "pock", {}},     // different first character
      {"Elec", "unknown", "Elec", "elec", {}},     // no prefixes here
      {"Rockabily", "suggest", "Rockabily", "rockabily", {"Rockabilly:fuzzy1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name: " + c.name);
    const KeyResolution r = map_.resolve(c.name, kStandardFuzzyConfig);
    if (c.kind == "empty") {
      EXPECT_TRUE(std::holds_alternative<KeyResolution::Empty>(r.value));
    } else if (c.kind == "known") {
      const auto* k = std::get_if<KeyResolution::Known>(&r.value);
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(k->name, c.text_or_name);
      EXPECT_EQ(k->key, c.key);
    } else if (c.kind == "unknown") {
      const auto* u = std::get_if<KeyResolution::Unknown>(&r.value);
      ASSERT_NE(u, nullptr);
      EXPECT_EQ(u->text, c.text_or_name);
      EXPECT_EQ(u->key, c.key);
    } else {
      const auto* s = std::get_if<KeyResolution::Suggest>(&r.value);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->text, c.text_or_name);
      EXPECT_EQ(s->key, c.key);
      EXPECT_EQ(describe(s->candidates), c.candidates);
    }
  }
}

TEST(TagKeyMapResolve, SuggestsAtMostFiveBestFirst) {
  TagKeyMap map(false);
  const std::pair<const char*, int> adds[] = {{"Darkg", 1}, {"Darkf", 9}, {"Darke", 3}, {"Darkd", 3},
                                              {"Darkc", 5}, {"Dark2", 0}, {"Dork", 2}};
  for (const auto& [text, weight] : adds) map.add(text, weight, 0);
  const KeyResolution r = map.resolve("Dark", kStandardFuzzyConfig);
  const auto* s = std::get_if<KeyResolution::Suggest>(&r.value);
  ASSERT_NE(s, nullptr);
  EXPECT_THAT(describe(s->candidates), ElementsAre("Darkf:fuzzy1", "Darkc:fuzzy1", "Darkd:fuzzy1",
                                                   "Darke:fuzzy1", "Dork:fuzzy1"));
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<const char*, int> adds[] = {
        {"Rock", 3},    {"Rock & Roll", 10}, {"Rockabilly", 5}, {"Alternative Rock", 20}, {"Post-Rock", 2},
        {"Indie/Rock", 2}, {"Rick", 50},     {"Rokc", 1},       {"Mix DnB", 1},           {"DnB Mix", 1},
        {"Drum & Bass", 4}, {"Reggae", 7},   {"Raggae", 30},    {"EDM", 8},               {"Dubstep", 1},
        {"Dub Techno", 1}, {"Dub", 1},
    };
    for (const auto& [text, weight] : adds) map_.add(text, weight, 0b1);
    // A name that is only a display name, with no spelling behind it.
    map_.entry("scenejazz").display = "Scene/Jazz";
  }
  TagKeyMap map_{false};
};

TEST_F(Search, OrdersExactPrefixWordThenFuzzy) {
  struct Case {
    std::string query;
    std::size_t limit;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"rock", 20,
       {"Rock:exact", "Rock & Roll:prefix", "Rockabilly:prefix", "Alternative Rock:word", "Indie/Rock:word",
        "Post-Rock:word", "Rick:fuzzy1", "Rokc:fuzzy1"}},
      {"ROCK", 4, {"Rock:exact", "Rock & Roll:prefix", "Rockabilly:prefix", "Alternative Rock:word"}},
      // one character: prefixes only, heaviest first
      {"r", 20,
       {"Rick:prefix", "Raggae:prefix", "Rock & Roll:prefix", "Reggae:prefix", "Rockabilly:prefix", "Rock:prefix",
        "Rokc:prefix"}},
      // a later word's key counts ("dnb" is "drumandbass"); a first word never does
      {"drum", 10, {"Drum & Bass:prefix", "Mix DnB:word"}},
      {"jazz", 10, {"Scene/Jazz:word"}},
      // equal totals: byte order, a name before the names it begins
      {"du", 10, {"Dub:prefix", "Dub Techno:prefix", "Dubstep:prefix"}},
      // between typos the nearer comes first, whatever the weight
      {"reggea", 10, {"Reggae:fuzzy1", "Raggae:fuzzy2"}},
      {"electrnic", 10, {"EDM:fuzzy1"}},
      {"rock", 0, {}},
      {" \t ", 10, {}},
      {"zzzz", 10, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(map_.search(c.query, c.limit, kStandardFuzzyConfig)), c.expected)
        << "query: " << c.query << ", limit " << c.limit;
  }
}

TEST_F(Search, CandidateCarriesTheEntrysFields) {
  map_.add("Rock and Roll", 2, 0b100);
  const auto found = map_.search("rock and", 1, kStandardFuzzyConfig);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Rock & Roll");
  EXPECT_EQ(found[0].key, "rockandroll");
  EXPECT_EQ(found[0].total, 12);
  EXPECT_EQ(found[0].spellings, 2u);
  EXPECT_EQ(found[0].sources, 0b101);
  EXPECT_EQ(found[0].match, KeyMatch::prefix());
  EXPECT_THAT(map_.search("!!!", 5, kStandardFuzzyConfig), IsEmpty());
}

}  // namespace
}  // namespace tolvar::tagkey
