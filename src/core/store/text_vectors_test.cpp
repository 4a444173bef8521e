#include "core/store/text_vectors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/store/track_text_vector.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::Pointwise;
using ::testing::FloatNear;

using Vec = std::vector<float>;

TextTag tag(std::string source, std::string kind, std::string level, std::string name, float weight = 1) {
  return {std::move(source), std::move(kind), std::move(level), std::move(name), weight};
}

Vec unit(Vec v) {
  float s = 0;
  for (float x : v) s += x * x;
  for (float& x : v) x /= std::sqrt(s);
  return v;
}

TEST(TagPhrase, TrimmedLowerCasedNameWithLabelAndKind) {
  EXPECT_EQ(tag_phrase("  Post-Rock\t", "Last.fm", "tag"), "post-rock (Last.fm tag)");
  EXPECT_EQ(tag_phrase("\u00A0Shoegaze ", "You", "genre"), "shoegaze");
  // Whole-text lower-casing: a capital sigma ending a word becomes final.
  EXPECT_EQ(tag_phrase("ΟΔΟΣ ΜΟΥ", "You", "tag"), "\u03bf\u03b4\u03bf\u03c2 \u03bc\u03bf\u03c5");
  EXPECT_EQ(tag_phrase("Rock", "", ""), "rock ( )");
}

// Phrase vectors of a two-dimensional text model.
const PhraseVectors kPhrases = {
    {"rock (Last.fm tag)", {1, 0}},      {"rock (Last.fm genre)", {0, 1}},
    {"rock (MusicBrainz genre)", {3, 4}}, {"shoegaze (Discogs style)", {1, 0}},
    {"shoegaze (Discogs genre)", {0, 1}}, {"mine", {0, 2}},
    {"vendor", {2, 2}},                   {"zz (Last.fm tag)", {1, 1, 1}},
    {"noise (Last.fm tag)", {1, 1}},
};

TEST(TrackTextVector, NothingContributesNothing) {
  EXPECT_EQ(track_text_vector({}, kPhrases, {}), std::nullopt);
  const TextTag unknown[] = {tag("Last.fm", "tag", "recording", "jazz")};
  EXPECT_EQ(track_text_vector(unknown, kPhrases, {}), std::nullopt);
  const TextTag weightless[] = {tag("Last.fm", "tag", "recording", "rock", 0),
                                tag("MusicBrainz", "genre", "recording", "rock", -1)};
  EXPECT_EQ(track_text_vector(weightless, kPhrases, {}), std::nullopt);
}

TEST(TrackTextVector, BlendsPerSourceAveragesWithTheUsersTagsCountingDouble) {
  struct Case {
    const char* what;
    std::vector<TextTag> tags;
    TagBaselines baselines;
    Vec expected;  // before scaling to unit length
  };
  const Case cases[] = {
      {"one tag: its direction", {tag("MusicBrainz", "genre", "recording", "Rock")}, {}, {3, 4}},
      {"one tag less its baseline",
       {tag("MusicBrainz", "genre", "recording", "rock")},
       {{{"MusicBrainz", "genre"}, {3, 3}}},
       {0, 1}},
      {"the artist level counts half, so the recording tag stays",
       {tag("Last.fm", "tag", "artist", "Rock", 1.0f), tag("Last.fm", "genre", "recording", "rock", 0.8f)},
       {},
       {0, 1}},
      {"one source and name are one tag, the first of equal weights",
       {tag("Discogs", "style", "recording", "Shoegaze"), tag("Discogs", "genre", "recording", " shoegaze ")},
       {},
       {1, 0}},
      {"each source is averaged, then the sources are summed",
       {tag("Last.fm", "tag", "recording", "rock", 3.0f), tag("Last.fm", "genre", "recording", "rock ", 1.0f),
        tag("Discogs", "genre", "recording", "shoegaze", 5.0f)},
       {},
       // Last.fm: its one weightiest "rock" is (1, 0); Discogs (0, 1).
       {1, 1}},
      {"a weighted mean within a source",
       {tag("Last.fm", "tag", "recording", "rock", 3.0f), tag("Last.fm", "tag", "recording", "noise", 1.0f)},
       {},
       {1.0f, 0.25f}},
      {"the user's tags count double and take no baseline",
       {tag("You", "genre", "recording", "Mine"), tag("Last.fm", "tag", "recording", "rock")},
       {{{"You", "genre"}, {0, 2}}},
       {1, 4}},
      {"shared tags read as bare names but keep their baseline and count once",
       {tag("Tolvar", "tag", "recording", "vendor"), tag("Last.fm", "tag", "recording", "rock")},
       {{{"Tolvar", "tag"}, {2, 1}}},
       {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = track_text_vector(c.tags, kPhrases, c.baselines);
    ASSERT_TRUE(got);
    EXPECT_THAT(*got, Pointwise(FloatNear(1e-6f), unit(c.expected)));
  }
}

TEST(TrackTextVector, ATagEqualToItsBaselineGivesTheZeroVector) {
  const TextTag tags[] = {tag("MusicBrainz", "genre", "recording", "rock")};
  const TagBaselines baselines = {{{"MusicBrainz", "genre"}, {3, 4}}};
  EXPECT_EQ(track_text_vector(tags, kPhrases, baselines), (Vec{0, 0}));
}

// Vectors of another length (a row left by another text model) are left
// out instead of read past their end.
TEST(TrackTextVector, VectorsOfAnotherLengthAreLeftOut) {
  const TextTag longer_later[] = {tag("Last.fm", "tag", "recording", "rock"),
                                  tag("Last.fm", "tag", "recording", "zz", 5.0f)};
  EXPECT_THAT(*track_text_vector(longer_later, kPhrases, {}), Pointwise(FloatNear(1e-6f), Vec{1, 0}));

  const TextTag short_baseline[] = {tag("MusicBrainz", "genre", "recording", "rock")};
  const TagBaselines baselines = {{{"MusicBrainz", "genre"}, {100}}};
  EXPECT_THAT(*track_text_vector(short_baseline, kPhrases, baselines), Pointwise(FloatNear(1e-6f), unit({3, 4})));

  // A source of another length adds over the components both have.
  const TextTag two_sources[] = {tag("Last.fm", "tag", "recording", "zz"),
                                 tag("MusicBrainz", "genre", "recording", "rock")};
  EXPECT_THAT(*track_text_vector(two_sources, kPhrases, {}), Pointwise(FloatNear(1e-6f), unit({1 + 3, 1 + 4, 1})));
}

class TextVectors : public testing::StoreTest {};

TEST_F(TextVectors, WritingOrClearingATracksVectorMarksItsTextUpToDate) {
  const auto id = add_track("/m/a", "tagged");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET text_dirty = 1"));
  ASSERT_TRUE(store().put_text_vec(id, "v1", Vec{1, 2}));
  EXPECT_EQ(count("SELECT text_dirty FROM tracks"), 0);
  ASSERT_TRUE(store().put_text_vec(id, "v1", Vec{3}));
  EXPECT_EQ(store().text_vec(id, "v1").value(), Vec{3});
  EXPECT_EQ(store().text_vec(id, "v2").value(), std::nullopt);

  ASSERT_TRUE(store().db().execute("UPDATE tracks SET text_dirty = 1"));
  ASSERT_TRUE(store().clear_text_vec(id));
  EXPECT_EQ(store().text_vec(id, "v1").value(), std::nullopt);
  EXPECT_EQ(count("SELECT text_dirty FROM tracks"), 0);

  const auto bare = add_track("/m/b", "tagged");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET text_dirty = 1 WHERE id = ?1", bare));
  EXPECT_TRUE(store().clear_text_vec(bare));
  EXPECT_EQ(count("SELECT SUM(text_dirty) FROM tracks"), 0);
}

TEST_F(TextVectors, TheGalaxyReadsEveryVectorAndChartsOnlyCandidates) {
  const auto fresh = add_track("/m/fresh", "new");
  const auto missing = add_track("/m/missing", "missing");
  const auto embedded = add_track("/m/embedded", "embedded");
  const auto duplicate = add_track("/m/duplicate", "tagged");
  add_track("/m/remote", "remote");
  add_track("/m/failed", "error");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET duplicate_of = ?1 WHERE id = ?2", embedded, duplicate));
  for (auto id : {missing, fresh}) ASSERT_TRUE(store().put_text_vec(id, "v1", Vec{static_cast<float>(id)}));
  ASSERT_TRUE(store().put_text_vec(embedded, "v0", Vec{9}));

  EXPECT_THAT(text_vectors_all(store(), "v1").value(),
              ElementsAre(std::pair(fresh, Vec{static_cast<float>(fresh)}),
                          std::pair(missing, Vec{static_cast<float>(missing)})));
  EXPECT_THAT(galaxy_candidate_tracks(store()).value(),
              ElementsAre(std::pair(fresh, std::string("/m/fresh")), std::pair(embedded, std::string("/m/embedded"))));
}

TEST_F(TextVectors, TagPhrasesAreMatchedByteForByte) {
  ASSERT_TRUE(put_tag_vec(store(), "Rock (Last.fm tag)", "v1", Vec{1, 2}));
  ASSERT_TRUE(put_tag_vec(store(), "Rock (Last.fm tag)", "v2", Vec{3}));
  EXPECT_EQ(store().tag_vec("Rock (Last.fm tag)", "v1").value(), (Vec{1, 2}));
  EXPECT_EQ(store().tag_vec("rock (Last.fm tag)", "v1").value(), std::nullopt);
  ASSERT_TRUE(put_tag_vec(store(), "Rock (Last.fm tag)", "v1", Vec{5}));
  EXPECT_EQ(store().tag_vec("Rock (Last.fm tag)", "v1").value(), Vec{5});
  EXPECT_EQ(store().tag_vec("Rock (Last.fm tag)", "v2").value(), Vec{3});
}

}  // namespace
}  // namespace tolvar::core::store
