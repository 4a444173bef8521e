#include "engine/tags/form_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "engine/tags/form.h"
#include "engine/tags/form_tree.h"

namespace tolvar::engine::tags {
namespace {

using ::testing::ElementsAre;

TEST(FormText, WholeNumbersTakeOneSignAndAsciiDigitsOnly) {
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
      {"+7", 7}, {"-3", -3}, {"-0", 0}, {"42", 42}, {"+", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt},
      {"7a", std::nullopt}, {"+-7", std::nullopt}, {" 7", std::nullopt}, {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // an Arabic-Indic three is no ASCII digit
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_whole_number(text), want) << text;
  EXPECT_EQ(format_grouped(1234567), "1,234,567");
  EXPECT_EQ(format_grouped(-1234), "-1,234");
  EXPECT_EQ(format_grouped(INT64_MIN), "-9,223,372,036,854,775,808");
}

TEST(FormText, QueriesMatchWholeOrWordByWord) {
  const std::vector<std::string_view> row = {"Song", "Artist", "Big Beat Album", "/music/67/x.flac"};
  EXPECT_TRUE(row_matches("   ", row));
  EXPECT_TRUE(row_matches("  BEAT ", row));
  EXPECT_TRUE(row_matches("beat 67", row));  // words in different texts
  EXPECT_FALSE(row_matches("beat 68", row));
  EXPECT_FALSE(text_matches_any("x", {}));
}

TEST(FormText, LabelsSourcesAndCommonValues) {
  EXPECT_EQ(generic_tag_label("lastfm_artist_listeners"), "Artist listeners");
  EXPECT_EQ(generic_tag_label("discogs_"), "");
  EXPECT_EQ(generic_tag_label("bpm"), "Bpm");
  EXPECT_EQ(generic_tag_label("vendor:mood_x"), "Mood_x (vendor)");
  EXPECT_THAT(source_names({"MB", "DC", "LFM", "XX"}), ElementsAre("MusicBrainz", "Discogs", "Last.fm", "Last.fm"));
  EXPECT_EQ(base::capitalise_first("\xc3\xa4rger"), "\xc3\x84rger");
  EXPECT_EQ(base::capitalise_first("\xc3\x9f"), "SS");
  EXPECT_EQ(base::capitalise_first(""), "");

  using V = std::vector<std::optional<std::string>>;
  EXPECT_EQ(common_or_mixed(V{}), std::nullopt);
  EXPECT_EQ(common_or_mixed(V{std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(common_or_mixed(V{std::nullopt, "A"}), "Mixed");
  EXPECT_EQ(common_or_mixed(V{"A", "A"}), "A");
  EXPECT_EQ(common_or_mixed(V{"A", std::nullopt}), "Mixed");
  EXPECT_EQ(common_or_mixed(V{"A", "a"}), "Mixed");
}

TEST(FormText, CompletionsCutAtCharacterBoundaries) {
  const auto lines = split_at_typed({{"The Beatles", "3"}, {"Abba", ""}, {"\xc4\xb0stanbul", ""}}, "bea");
  EXPECT_EQ(lines[0], (SuggestionView{"The Bea", "tles", "3"}));
  EXPECT_EQ(lines[1], (SuggestionView{"", "Abba", ""}));
  // "İ" lower-cases to three bytes: the cut steps back onto a boundary.
  const auto dotted = split_at_typed({{"\xc4\xb0stanbul", ""}}, base::to_lower_full("\xc4\xb0"));
  EXPECT_TRUE(base::is_valid_utf8(dotted[0].hit));
  EXPECT_EQ(dotted[0].hit + dotted[0].rest, "\xc4\xb0stanbul");
  EXPECT_EQ(split_at_typed({{"Abc", ""}}, "")[0], (SuggestionView{"", "Abc", ""}));
  EXPECT_EQ(split_at_typed({{"Ab", ""}}, "abcdef")[0], (SuggestionView{"", "Ab", ""}));
}

TEST(FormText, PillsAndCloseSpellings) {
  const std::vector<SourceValue> sources = {{"rock", {"MB", "DC"}}};
  EXPECT_EQ(file_value_pill({"Rock", 1234}, sources, " Rock "),
            (PillView{"Rock", "1,234", "1,234 listeners · also on MusicBrainz, Discogs", 0}));
  EXPECT_EQ(file_value_pill({"Pop", 1}, sources, "Rock"), (PillView{"Pop", "1", "1 listener", 1}));

  const std::vector<TagLookupResult> results = {{"Rock", 5, 3}, {"Rack", 2, 3}, {"Rockabilly", 9, 0}};
  EXPECT_THAT(close_spellings(0, results, {"rock"}, " rok "),
              ElementsAre(BoxSuggestion{"Rack", "did you mean?"}, BoxSuggestion{"rok", "new"}));
  EXPECT_THAT(close_spellings(0, {{"Rock", 5, 3}}, {"Rock"}, "rok"), ElementsAre(BoxSuggestion{"rok", "new"}));
}

TEST(FormTree, KeysReadBackFromTheirText) {
  struct Case {
    const char* text;
    std::optional<TreeKey> key;
  };
  const std::vector<Case> cases = {
      {"t:+42", TreeKey::track_key(42)},   {"t:-", std::nullopt},  {"t:", std::nullopt},
      {"c:2:", TreeKey::disc_key("", 2)},  {"c:2", std::nullopt},  {"a:", TreeKey::album_key("")},
      {"a:x:y", TreeKey::album_key("x:y")}, {"x:1", std::nullopt}, {"ta:1", std::nullopt},
      {"c:1:k", TreeKey::disc_key("k", 1)}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TreeKey::parse(c.text), c.key) << c.text;
  EXPECT_EQ(TreeKey::disc_key("k:1", 3).text(), "c:3:k:1");
  EXPECT_EQ(TreeKey::parse(TreeKey::disc_key("k:1", 3).text()), TreeKey::disc_key("k:1", 3));
}

TreeRow row(std::int64_t id, std::string album, std::string key, std::optional<std::int64_t> disc,
            std::optional<std::int64_t> no, std::string title, std::vector<std::string> genres = {}) {
  TreeRow r;
  r.id = id;
  r.album = std::move(album);
  r.album_key = std::move(key);
  r.disc = disc;
  r.track_no = no;
  r.title = std::move(title);
  r.genres = std::move(genres);
  r.album_artist = "AA";
  r.artist = "Art";
  return r;
}

TEST(FormTree, GroupingOrderAndLines) {
  const std::vector<TreeRow> rows = {
      row(1, "Blue", "k2", 1, std::nullopt, "Zed", {"rock"}),
      row(2, "Blue", "k1", 2, 1, "One", {"Rock", "Pop"}),
      row(3, "blue", "k2", 0, 7, "Seven", {"Rock"}),
      row(4, "Blue", "k1", -1, 3, "Three"),
      row(5, "", "", std::nullopt, 1, "Loose"),
  };
  const auto groups = tree_nodes(rows);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].key, "");  // "" sorts before "blue"
  EXPECT_EQ(groups[1].key, "k1");
  EXPECT_EQ(groups[2].key, "k2");
  EXPECT_EQ(groups[2].title, "Blue");  // titled after its first row
  ASSERT_EQ(groups[1].discs.size(), 2u);
  EXPECT_EQ(groups[1].discs[0].number, 1);  // disc -1 sits on disc 1
  ASSERT_EQ(groups[2].discs.size(), 1u);
  EXPECT_THAT(groups[2].discs[0].rows, ElementsAre(2u, 0u));  // 07 first, the unnumbered after

  const std::set<TreeKey> open = {TreeKey::album_key("k2"), TreeKey::disc_key("k2", 1)};
  const auto nodes = tree_view(rows, open, TreeKey::track_key(3), 0, {});
  ASSERT_EQ(nodes.size(), 6u);
  EXPECT_EQ(nodes[0].title, "No album");
  EXPECT_EQ(nodes[1].sub, "AA · 2 CDs");
  EXPECT_EQ(nodes[2].genre, "Rock");  // Rock and rock count as one; the first in track order shows
  EXPECT_TRUE(nodes[2].open);
  EXPECT_EQ(nodes[3].title, "CD 1");
  EXPECT_EQ(nodes[3].sub, "2 tracks");
  EXPECT_TRUE(nodes[3].last);
  EXPECT_EQ(nodes[4].no, "07");
  EXPECT_TRUE(nodes[4].picked);
  EXPECT_EQ(nodes[5].no, "\u2014");
  EXPECT_TRUE(nodes[5].last);
  EXPECT_TRUE(nodes[5].parent_last);
  EXPECT_TRUE(nodes[5].no_genre == false);

  EXPECT_TRUE(tree_view(rows, open, std::nullopt, 2, {}).empty());  // nothing unsaved
  const auto no_genre = tree_view(rows, {}, std::nullopt, 1, {});
  ASSERT_FALSE(no_genre.empty());
  EXPECT_TRUE(no_genre[0].open);  // every shown album opens in a narrowed mode

  const std::vector<const TreeRow*> genre_rows = {&rows[1], &rows[0], &rows[2]};
  EXPECT_THAT(top_two_genres(genre_rows), ElementsAre("Rock", "Pop"));
}

TEST(FormTree, HeadingStepsAndPaths) {
  const std::vector<TreeRow> rows = {row(1, "A", "ka", 1, 1, "One"), row(2, "A", "ka", 1, 2, "Two"),
                                     row(3, "B", "kb", 2, 1, "Three")};
  EXPECT_EQ(level_info(rows, TreeKey::track_key(2)),
            (LevelInfo{"A › CD 1 › 02", "Track", "Two", "Track 2 of 2"}));
  EXPECT_EQ(level_info(rows, TreeKey::album_key("kb")), (LevelInfo{"B", "Album", "B", "AA · 1 CD · 1 track"}));
  EXPECT_EQ(level_info(rows, TreeKey::disc_key("ka", 5)), (LevelInfo{"A › CD 5", "CD", "CD 5", "A · 0 tracks"}));
  EXPECT_EQ(level_info(rows, TreeKey::track_key(99)), std::nullopt);

  EXPECT_EQ(step_target(rows, TreeKey::track_key(2), 1), TreeKey::track_key(3));
  EXPECT_EQ(step_target(rows, TreeKey::track_key(3), 1), std::nullopt);
  EXPECT_EQ(step_target(rows, TreeKey::album_key("ka"), -1), std::nullopt);
  EXPECT_EQ(step_target(rows, TreeKey::album_key("ka"), 0), TreeKey::album_key("ka"));
  EXPECT_THAT(key_path(rows, TreeKey::track_key(3)),
              ElementsAre(TreeKey::album_key("kb"), TreeKey::disc_key("kb", 2), TreeKey::track_key(3)));
  EXPECT_THAT(key_path(rows, TreeKey::track_key(99)), ElementsAre(TreeKey::track_key(99)));
}

TEST(TagVocabulary, KnownCloseAndNewTags) {
  const auto v = meta::services::new_tag_lookup({"Electronic", "Rock", "Hip-Hop"}, "genre");
  using Kind = meta::services::TagAnswer::Kind;
  auto a = meta::services::tolvar_tags_locked(*v, "hip hop");
  EXPECT_EQ(a.kind, Kind::Enter);
  EXPECT_EQ(a.spelling, "Hip-Hop");
  a = meta::services::tolvar_tags_locked(*v, "electrnic");
  EXPECT_EQ(a.kind, Kind::Confirm);
  ASSERT_FALSE(a.close.empty());
  EXPECT_EQ(a.close[0].name, "Electronic");
  EXPECT_EQ(a.close[0].kind, meta::services::kCloseSpelling);
  a = meta::services::tolvar_tags_locked(*v, "  Space   Jazz ");
  EXPECT_EQ(a.kind, Kind::Enter);
  EXPECT_EQ(a.spelling, "Space Jazz");
  EXPECT_EQ(meta::services::tolvar_tags_locked(*v, " ").kind, Kind::Refuse);
  EXPECT_FALSE(v->lookup("ele", 5).empty());
}

}  // namespace
}  // namespace tolvar::engine::tags

namespace tolvar::engine::tags {
namespace {

TEST(FormText, TagValueForKeyPutsTheUsersFirst) {
  const std::vector<TagValue> values = {{"MusicBrainz", "composer", "Z"}, {"You", "composer", "B"},
                                        {"Discogs", "composer", "Z"}};
  EXPECT_EQ(tag_value_for_key(values, {{"composer", "F"}}, "composer"), "B; Z");
  EXPECT_EQ(tag_value_for_key(values, {{"label", "F"}}, "label"), "F");
  EXPECT_EQ(tag_value_for_key(values, {}, "label"), "");
}

}  // namespace
}  // namespace tolvar::engine::tags
