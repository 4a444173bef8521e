#include "engine/library/details.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/testing/files.h"
#include "core/store/merge.h"
#include "core/testing/store_fixture.h"

namespace tolvar::engine::library {
namespace {

class DetailsTest : public testing::StoreTest {
 protected:
  std::filesystem::path db() const { return dir() / "library.db"; }
  void tag(std::int64_t id, const char* source, const char* kind, const char* name, double weight,
           const char* level = "recording") {
    ASSERT_TRUE(store().db().execute("INSERT INTO text_tag VALUES (?1, ?2, ?3, ?4, ?5, ?6)", id, source, kind, level,
                                     name, weight));
  }
  void listeners(std::int64_t id, std::int64_t n) {
    ASSERT_TRUE(store().db().execute("INSERT INTO popularity VALUES (?1, ?2, 0, 0)", id, n));
  }
  TrackPanelDetails details(std::int64_t id) {
    auto d = track_panel_details(db(), id);
    EXPECT_TRUE(d.has_value());
    return d.value_or(TrackPanelDetails{});
  }
};

TEST_F(DetailsTest, PlaysAndPercentile) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(add_track(fmt::format("/m/{}.flac", i)));
  EXPECT_EQ(details(ids[0]).percentile, std::nullopt);
  listeners(ids[0], 50);
  EXPECT_EQ(details(ids[0]).percentile, 100u);  // the only one with a figure
  listeners(ids[1], 10);
  listeners(ids[2], 50);
  listeners(ids[3], 5);
  EXPECT_EQ(details(ids[0]).percentile, 100u);
  EXPECT_EQ(details(ids[2]).percentile, 100u);  // equal listeners, equal percentile
  EXPECT_EQ(details(ids[1]).percentile, 50u);
  EXPECT_EQ(details(ids[3]).percentile, 25u);
  EXPECT_EQ(details(ids[4]).percentile, std::nullopt);

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store().db().execute("INSERT INTO plays VALUES (?1, ?2, 1.0)", ids[5], i));
  EXPECT_EQ(details(ids[5]).plays, 3);
  EXPECT_EQ(details(ids[4]).plays, 0);
}

TEST_F(DetailsTest, TagGroupsPerSource) {
  const auto id = add_track("/m/a.flac");
  tag(id, "Last.fm", "tag", "Rock", 80);
  tag(id, "Last.fm", "tag", "rock", 90);
  tag(id, "Last.fm", "tag", "Indie", 40);
  tag(id, "Discogs", "genre", "Rock", 5, "release-group");
  tag(id, "Discogs", "style", "Shoegaze", 3, "release-group");
  tag(id, "MusicBrainz", "credit", "Producer", 100);  // credits and titles are no tags
  for (int i = 0; i < 12; ++i) tag(id, "You", "tag", fmt::format("Mine {:02}", i).c_str(), i);
  ASSERT_TRUE(store().db().execute("INSERT INTO tag_hidden VALUES (?1, 'Discogs', 'genre', 'Rock')", id));

  const TagGroups want = {
      {"Last.fm", {"rock", "indie"}},
      {"Discogs", {"shoegaze"}},
      {"Your tags", {"mine 11", "mine 10", "mine 09", "mine 08", "mine 07", "mine 06", "mine 05", "mine 04"}},
  };
  EXPECT_EQ(details(id).tag_groups, want);
}

TEST_F(DetailsTest, SideReadsAndAnUnopenableStore) {
  const auto a = add_track("/m/a.flac");
  const auto b = add_track("/m/b.flac");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET artist = 'X', album = 'One' WHERE id = ?1", a));
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET artist = 'X', album = 'Two' WHERE id = ?1", b));
  EXPECT_FALSE(tracks_in_merged_album(db(), {a, b}));
  ASSERT_TRUE(store().merge_albums(std::vector<std::int64_t>{a}, "Renamed", std::nullopt, std::nullopt));
  EXPECT_TRUE(tracks_in_merged_album(db(), {b, a}));
  EXPECT_EQ(album_merges_of_tracks(db(), {a}).size(), 1u);
  ASSERT_TRUE(store().set_track_rating(b, 7));
  EXPECT_EQ(read_track_ratings(db()), (std::unordered_map<std::int64_t, std::uint8_t>{{b, 7}}));

  EXPECT_FALSE(tracks_in_merged_album(std::nullopt, {a}));
  EXPECT_TRUE(album_merges_of_tracks(std::nullopt, {a}).empty());
  EXPECT_TRUE(read_track_ratings(std::nullopt).empty());
  const auto nowhere = dir() / "missing-folder" / "library.db";
  EXPECT_EQ(track_panel_details(nowhere, a), std::nullopt);
  EXPECT_TRUE(read_track_ratings(nowhere).empty());
}

TEST(FileFormatLabel, ExtensionsAndFlacDepth) {
  testing::TempDir dir;
  auto make_flac = [&](const char* name, int bits) {
    const auto path = dir / name;
    const auto tmp = dir / fmt::format("tmp-{}.flac", bits);
    const std::string cmd = fmt::format("sox -n -b {} -r 44100 -c 1 '{}' synth 0.1 sine 440 2>/dev/null", bits,
                                        tmp.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::filesystem::rename(tmp, path);
    return path;
  };
  EXPECT_EQ(file_format_label(make_flac("song.Flac", 16)), "FLAC \u00B7 16-bit");
  EXPECT_EQ(file_format_label(make_flac("deep.flac", 24)), "FLAC \u00B7 24-bit");
  const auto short_flac = dir / "short.flac";
  test_support::write_file(short_flac, test_support::read_file(dir / "deep.flac").substr(0, 30));
  EXPECT_EQ(file_format_label(short_flac), "FLAC");
  EXPECT_EQ(file_format_label(dir / "absent.flac"), "FLAC");
  EXPECT_EQ(file_format_label("/m/song.mp3"), "MP3");
  EXPECT_EQ(file_format_label("/m/song.ogg"), "OGG");
  EXPECT_EQ(file_format_label("/m/song"), "\u2014");
  EXPECT_EQ(file_format_label("/m/song."), "\u2014");
}

}  // namespace
}  // namespace tolvar::engine::library
