#include "meta/organize/tag_vocabulary.h"

#include <gtest/gtest.h>

#include "core/store/store.h"
#include "core/testing/store_fixture.h"

namespace tolvar::meta::organize {
namespace {

class Vocabulary : public ::tolvar::testing::StoreTest {
 protected:
  void text_tag(std::int64_t track, const std::string& source, const std::string& kind, const std::string& name) {
    ASSERT_TRUE(store().db().execute(
        "INSERT INTO text_tag (track_id, source, kind, level, name, weight) VALUES (?1, ?2, ?3, 'track', ?4, 1)", track,
        source, kind, name));
  }
  bool table_exists(const std::string& name) {
    return count("SELECT count(*) FROM sqlite_master WHERE name = '" + name + "'") > 0;
  }
};

TEST_F(Vocabulary, CountsLibraryTagsAndPrefersCrowdSpellings) {
  EXPECT_TRUE(vocab_from_library(store(), {}, true, false).value().entries().empty());
  EXPECT_FALSE(table_exists("tolvar_tag"));

  std::vector<std::int64_t> t;
  for (int i = 0; i < 5; ++i) t.push_back(add_track("t" + std::to_string(i)));
  for (int i = 0; i < 3; ++i) text_tag(t[i], "Discogs", "genre", "Shoegaze");
  text_tag(t[3], "You", "genre", "Shoegaze");
  text_tag(t[4], "You", "mood", "calm");
  text_tag(t[0], "You", "genre", "hip hop");

  struct Case {
    bool skip_outside;
    std::int64_t shoegaze;
  };
  for (const auto& c : std::vector<Case>{{true, 1}, {false, 4}}) {
    const auto v = vocab_from_library(store(), {"genre"}, c.skip_outside, false);
    ASSERT_TRUE(v) << v.error().chain();
    const auto* e = v->get("shoegaze");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->total, c.shoegaze);
    EXPECT_EQ(e->sources, kFromLibraryTags);
    EXPECT_EQ(v->get("calm"), nullptr);
  }
  ASSERT_TRUE(table_exists("tolvar_tag"));

  // A crowd tag folding to the same key: one entry, the crowd's spelling.
  ASSERT_TRUE(store().db().execute("INSERT INTO tolvar_tag (track_id, key, value) VALUES (?1, 'GENRE', 'Hip-Hop')",
                                   t[1]));
  const auto v = vocab_from_library(store(), {"genre"}, true, false).value();
  const auto* e = v.get("hip hop");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(v.display_name(*e), "Hip-Hop");
  EXPECT_EQ(e->sources, kFromCrowdTags);
  EXPECT_EQ(e->spellings.size(), 2u);

  const auto with = vocab_with_pending(v, {{"Dream Pop", 3, true}, {"dream-pop", 1, false}});
  ASSERT_NE(with.get("dream pop"), nullptr);
  EXPECT_EQ(with.display_name(*with.get("dream pop")), "Dream Pop");
  EXPECT_EQ(with.get("dream pop")->total, 4);
  EXPECT_EQ(v.get("dream pop"), nullptr);
}

TEST(TypedPrefix, SplitsWhereTheTypedTextEnds) {
  struct Case {
    std::string suggestion, typed, head, rest;
  };
  for (const auto& c : std::vector<Case>{{"Électronique", "elec", "Élec", "tronique"},
                                         {"Électronique", "elk", "", "Électronique"},
                                         {"Électronique", "  ÉLEC", "Élec", "tronique"},
                                         {"Rock", "rock", "Rock", ""},
                                         {"Rock", "rocks", "", "Rock"},
                                         {"Rock", "   ", "", "Rock"}}) {
    EXPECT_EQ(split_typed_prefix(c.suggestion, c.typed), std::make_pair(c.head, c.rest)) << c.typed;
  }
}

}  // namespace
}  // namespace tolvar::meta::organize
