#include "engine/tags/editor_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/testing/temp_dir.h"

namespace tolvar::engine::tags {
namespace {

using ::testing::ElementsAre;

TEST(EditorHelpers, OnlineRowsLeaveWhatGoesIntoFiles) {
  EXPECT_TRUE(is_online_source("Discogs"));
  EXPECT_TRUE(is_online_source("Last.fm"));
  EXPECT_TRUE(is_online_source("MusicBrainz"));
  EXPECT_FALSE(is_online_source("musicbrainz"));
  EXPECT_FALSE(is_online_source("You"));

  const std::vector<SourcedTagRow> rows = {
      {"MusicBrainz", "field", "musicbrainz_albumid", "x"},      // an id: stays
      {"MusicBrainz", "field", "musicbrainz_albumartist", "y"},  // a name: goes
      {"MusicBrainz", "field", "musicbrainz_id", "z"},           // 14 bytes, an id: stays
      {"Discogs", "field", "musicbrainz_albumid", "w"},          // ids only from MusicBrainz
      {"Last.fm", "user", "genre", "Rock"},                      // the user's own: stays
      {"Last.fm", "genre", "genre", "Pop"},
      {"File", "genre", "genre", "Jazz"},
      {"You", "genre", "genre", "Soul"},
  };
  EXPECT_THAT(drop_online_tag_rows(rows),
              ElementsAre(rows[0], rows[2], rows[4], rows[6], rows[7]));
  const std::vector<SourcedFieldRow> fields = {
      {"MusicBrainz", "label", "x", "", 1}, {"You", "label", "y", "", 2}, {"Discogs", "a", "b", "c", 3},
      {"File", "a", "b", "c", 4}};
  EXPECT_THAT(drop_online_field_rows(fields), ElementsAre(fields[1], fields[3]));
}

TEST(EditorHelpers, PluginAlbumFixLabel) {
  tolvar::testing::TempDir dir;
  const auto write = [&](const std::string& body) { std::ofstream(dir.path() / "plugin.json") << body; };
  EXPECT_EQ(plugin_json_read(dir.path()), std::nullopt);  // no file
  struct Case {
    std::string body;
    std::optional<std::string> label;
  };
  const std::string long_label = "Fetch the missing tracks of this album now";  // 42 characters
  const std::vector<Case> cases = {
      {R"({"album_fix":"Complete album"})", "Complete album"},
      {R"({"album_fix":")" + long_label + R"("})", long_label.substr(0, 40)},
      // Characters, not bytes: 45 two-byte letters keep 40 of them whole.
      {R"({"album_fix":")" + [] { std::string s; for (int i = 0; i < 45; ++i) s += "\xc3\xa4"; return s; }() + R"("})",
       [] { std::string s; for (int i = 0; i < 40; ++i) s += "\xc3\xa4"; return s; }()},
      {R"({"album_fix":42})", std::nullopt},
      {R"({"album_fix":""})", std::nullopt},
      {R"({"name":"x"})", std::nullopt},
      {R"(not json)", std::nullopt},
      {R"(["album_fix"])", std::nullopt},
  };
  for (const auto& c : cases) {
    write(c.body);
    EXPECT_EQ(plugin_json_read(dir.path()), c.label) << c.body;
  }
}

TEST(EditorHelpers, SuggestionsReachOnlyTheFormThatStillWaitsForThem) {
  auto state = std::make_shared<SuggestionState>();
  int woken = 0;
  auto notify = std::make_shared<std::function<void()>>([&] { ++woken; });
  const std::vector<SuggestionRow> rows = {{"title", "Song", {"MB"}}};
  const auto request = [&](std::uint64_t gen) {
    return SuggestionsRequest{[&] { return rows; }, state, notify, gen};
  };

  state->generation = 2;
  state->waiting = true;
  tag_suggestions_job(request(1));  // the selection changed meanwhile
  EXPECT_TRUE(state->rows.empty());
  EXPECT_EQ(woken, 0);

  state->waiting = false;
  tag_suggestions_job(request(2));  // the form stopped waiting
  EXPECT_TRUE(state->rows.empty());
  EXPECT_EQ(woken, 0);

  state->waiting = true;
  tag_suggestions_job(request(2));
  EXPECT_EQ(state->rows, rows);
  EXPECT_EQ(woken, 1);
}

}  // namespace
}  // namespace tolvar::engine::tags
