#include "meta/pipeline/text_fold.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "meta/pipeline/tag_rows.h"

namespace tolvar::meta::pipeline {
namespace {

using nlohmann::json;

TEST(DetailFields, AListNeverHoldsABlankOrRepeatedField) {
  std::vector<DetailField> fields;
  add_detail_field(fields, MetaSource::Discogs, "release", "label", "   ");
  add_detail_field(fields, MetaSource::Discogs, "release", "label", "\u3000\t");  // ideographic space is blank too
  EXPECT_TRUE(fields.empty());

  add_detail_field(fields, MetaSource::Discogs, "release", "label", "  Blue Note ");
  add_detail_field(fields, MetaSource::Discogs, "release", "label", "Blue Note");
  add_detail_field(fields, MetaSource::Discogs, "release-group", "label", "Blue Note");
  add_detail_field(fields, MetaSource::MusicBrainz, "release", "label", "Blue Note");
  add_detail_field(fields, MetaSource::Discogs, "release", "label", "Verve");
  EXPECT_EQ(fields, (std::vector<DetailField>{
                        {"label", "Blue Note", "release", MetaSource::Discogs},
                        {"label", "Blue Note", "release-group", MetaSource::Discogs},
                        {"label", "Blue Note", "release", MetaSource::MusicBrainz},
                        {"label", "Verve", "release", MetaSource::Discogs},
                    }));
}

TEST(DetailFields, JsonValuesFollowTheirBuildersRule) {
  struct Case {
    MetaSource source;
    json value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {MetaSource::LastFm, "  12 plays ", "12 plays"},
      {MetaSource::LastFm, 12, "12"},
      {MetaSource::LastFm, -4, "-4"},
      {MetaSource::LastFm, 12.5, ""},
      {MetaSource::LastFm, std::uint64_t{18446744073709551615u}, ""},
      {MetaSource::LastFm, true, ""},
      {MetaSource::Discogs, 12.5, "12.5"},
      {MetaSource::Discogs, 1998, "1998"},
      {MetaSource::MusicBrainz, -3, "-3"},
      {MetaSource::MusicBrainz, nullptr, ""},
      {MetaSource::MusicBrainz, json::array({"x"}), ""},
      {MetaSource::MusicBrainz, json::object(), ""},
  };
  for (const auto& c : cases) {
    std::vector<DetailField> fields;
    add_detail_field(fields, c.source, "recording", "plays", c.value);
    if (c.text.empty()) {
      EXPECT_TRUE(fields.empty()) << c.value.dump();
    } else {
      ASSERT_EQ(fields.size(), 1u) << c.value.dump();
      EXPECT_EQ(fields[0].value, c.text);
    }
  }
}

TEST(DetailFields, SourcesAreStoredByName) {
  EXPECT_EQ(source_name(MetaSource::LastFm), "Last.fm");
  EXPECT_EQ(source_name(MetaSource::Discogs), "Discogs");
  EXPECT_EQ(source_name(MetaSource::MusicBrainz), "MusicBrainz");
  EXPECT_EQ(source_name(MetaSource::Spotify), "Spotify");
}

TEST(TextFolding, AccentsFoldOnlyForTheListedLowerCaseLetters) {
  EXPECT_EQ(fold_accents("àáâãäå ç èéêë ìíîï ñ òóôõöø ùúûü ýÿ"), "aaaaaa c eeee iiii n oooooo uuuu yy");
  EXPECT_EQ(fold_accents("rock`n\u2018roll\u2019"), "rock'n'roll'");
  EXPECT_EQ(fold_accents("ÉÅ æ ß ő"), "ÉÅ æ ß ő");
  EXPECT_EQ(fold_accents(std::string("a\xff" "é", 4)), std::string("a\xff" "e", 3));
}

TEST(TextFolding, WordsDropFillerAndSplitAtSymbols) {
  struct Case {
    const char* text;
    const char* words;
  };
  for (const auto& c : std::vector<Case>{
           {"The Blue Road (Deluxe Edition)", "blue road"},
           {"Original Soundtrack", ""},
           {"Don't Stop", "don t stop"},
           {"ÜBER-STRAẞE 2", "über straße 2"},
           {"Ария: Ночь", "ария ночь"},
           {"  ", ""},
           {"love, love & you", "love love you"},
       }) {
    EXPECT_EQ(fold_words(c.text), c.words) << c.text;
  }
}

TEST(TextFolding, OverlapCountsTheFirstTextsWords) {
  EXPECT_FLOAT_EQ(word_overlap("a b", "x"), 0.0f);
  EXPECT_FLOAT_EQ(word_overlap("love love you", "love"), 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(word_overlap("love", "love love you"), 1.0f);
  EXPECT_FLOAT_EQ(word_overlap("The", "the"), 0.0f);
  EXPECT_FLOAT_EQ(word_overlap("blue road", ""), 0.0f);

  EXPECT_EQ(similar_enough("one two three four five", "one two three").similar, true);
  const auto near = similar_enough("one two three four five six", "one two three");
  EXPECT_FALSE(near.similar);
  EXPECT_FLOAT_EQ(near.overlap, 0.5f);
}

TEST(TextFolding, TitlesMatchWhenTheShorterOnesWordsAllOccur) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  for (const auto& c : std::vector<Case>{
           {"Blue Road", "Blue Road (Remastered 2015)", true},
           {"Blue Road (Remastered 2015)", "blue road", true},
           {"Road", "Blue Road", true},
           {"Café Noir", "CAFE NOIR", true},
           {"The", "The Rovers", false},
           {"Blue Road", "Red Road", false},
           {"", "", false},
       }) {
    EXPECT_EQ(mb_title_matches(c.a, c.b), c.match) << c.a << " / " << c.b;
  }
}

TEST(TextFolding, NonLatinLettersAreFound) {
  EXPECT_FALSE(has_non_latin("Mädchen Straße"));
  EXPECT_FALSE(has_non_latin("Łódź Ærø ẞ"));          // Latin Extended-A and Additional
  EXPECT_FALSE(has_non_latin("Ｔｏｋｙｏ 2024 ♪ ∑"));  // full-width Latin, digits, symbols
  EXPECT_TRUE(has_non_latin("Кино"));
  EXPECT_TRUE(has_non_latin("\u0250"));
  EXPECT_TRUE(has_non_latin("Blue 青い"));
}

TEST(TextFolding, MeaningfulAlbumsSaySomething) {
  EXPECT_EQ(meaningful_album(std::nullopt), std::nullopt);
  EXPECT_EQ(meaningful_album("Deluxe Edition"), std::nullopt);
  EXPECT_EQ(meaningful_album("Unknown Album"), std::nullopt);
  EXPECT_EQ(meaningful_album("The Album"), std::nullopt);
  EXPECT_EQ(meaningful_album(" untitled "), std::nullopt);
  EXPECT_EQ(meaningful_album("  Blue Road "), "Blue Road");
  EXPECT_EQ(meaningful_album("Album 2"), "Album 2");
}

}  // namespace
}  // namespace tolvar::meta::pipeline
