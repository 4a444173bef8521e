#include "engine/library/panels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvar::engine::library {
namespace {

using Names = std::vector<std::string>;

TEST(AlbumSubtitle, PresentPartsJoinedByDots) {
  ShelfAlbum a;
  a.title = "Blue";
  EXPECT_EQ(album_subtitle(a, std::nullopt), "");
  EXPECT_EQ(album_subtitle(a, "41:02"), "41:02");
  a.year = -12;
  a.genre = "Folk";
  EXPECT_EQ(album_subtitle(a, "41:02"), "-12 \u00B7 Folk \u00B7 41:02");
  EXPECT_EQ(album_label(a), "Blue");
  a.artist = "Joni";
  EXPECT_EQ(album_label(a), "Blue \u00B7 Joni");
}

TEST(AlbumSongRows, NumbersAndDiscHeads) {
  struct Case {
    const char* what;
    std::vector<SongRowInput> songs;
    bool numbered;
    std::vector<SongRow> rows;
  };
  const Case cases[] = {
      {"two discs", {{1, 1, {}}, {2, 1, {}}, {1, 2, {}}, {2, 2, {}}}, false,
       {{"01", "Disc 1"}, {"02", ""}, {"01", "Disc 2"}, {"02", ""}}},
      {"absent disc is disc 1", {{{}, {}, {}}, {{}, 1, {}}, {{}, 1, {}}}, false, {{"01", ""}, {"02", ""}, {"03", ""}}},
      {"own numbers; 0 shows its place", {{5, {}, {}}, {0, {}, {}}, {100, {}, {}}}, true,
       {{"05", ""}, {"02", ""}, {"100", ""}}},
      {"subtitles; blank ones drop the dot", {{1, 1, " Studio "}, {1, 2, "  "}}, true,
       {{"01", "Disc 1 \u00B7  Studio "}, {"01", "Disc 2"}}},
      {"a disc coming back continues", {{{}, 1, {}}, {{}, 2, {}}, {{}, 1, {}}}, false,
       {{"01", "Disc 1"}, {"01", "Disc 2"}, {"02", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(album_song_rows(c.songs, c.numbered), c.rows) << c.what;
}

TEST(DifferingText, TrimmedAndChanged) {
  EXPECT_EQ(differing_text("   ", "Blue"), std::nullopt);
  EXPECT_EQ(differing_text(" Blue ", "Blue"), std::nullopt);
  EXPECT_EQ(differing_text(" Blue\u3000", " Blue"), std::nullopt);
  EXPECT_EQ(differing_text(" Bleu ", "Blue"), "Bleu");
}

TEST(MapCollect, SkipsMissingAndNegativeIds) {
  EXPECT_EQ(map_collect({2, 0, 7, 1}, {10, -1, 30}), (std::vector<std::int64_t>{30, 10}));
}

TEST(PickRow, ShiftRangesAndToggles) {
  RowSelection sel = {0};
  std::optional<std::size_t> anchor = 2;
  EXPECT_TRUE(pick_row(sel, anchor, std::nullopt, 8, 5, true, false));
  EXPECT_EQ(sel, (RowSelection{2, 3, 4, 5}));
  EXPECT_EQ(anchor, 2u);

  sel = {0};
  EXPECT_TRUE(pick_row(sel, anchor, std::nullopt, 8, 5, true, true));
  EXPECT_EQ(sel, (RowSelection{0, 2, 3, 4, 5}));

  sel = {};
  anchor.reset();
  EXPECT_TRUE(pick_row(sel, anchor, 0, 8, 3, false, false));  // the row on show joins
  EXPECT_EQ(sel, (RowSelection{0, 3}));
  EXPECT_EQ(anchor, 3u);
  EXPECT_TRUE(pick_row(sel, anchor, 0, 8, 3, false, true));
  EXPECT_EQ(sel, RowSelection{0});

  sel = {};
  anchor.reset();
  EXPECT_TRUE(pick_row(sel, anchor, 4, 8, 1, true, false));  // no anchor: from the current row
  EXPECT_EQ(sel, (RowSelection{1, 2, 3, 4}));

  EXPECT_FALSE(pick_row(sel, anchor, 4, 8, 8, false, false));
  EXPECT_EQ(sel, (RowSelection{1, 2, 3, 4}));
}

TEST(NearestSongs, OrderTiesAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<LayoutPoint> points = {
      {0, 0, 0}, {-nan, 0, 0}, {2, 0, 0}, {0, 1, 0}, {nan, 0, 0}, {0, 0, -1}, {0, 0, 3},
  };
  const auto near = nearest_songs(points, points.size(), 0, 10);
  std::vector<std::size_t> order;
  for (const auto& n : near) order.push_back(n.index);
  EXPECT_EQ(order, (std::vector<std::size_t>{3, 5, 2, 6, 1, 4}));  // equal distances by index, NaN of either sign last
  EXPECT_EQ(near[0].distance, 1.0f);
  EXPECT_EQ(nearest_songs(points, points.size(), 0, 2).size(), 2u);
  EXPECT_TRUE(nearest_songs(points, 3, 3, 4).empty());  // not below count
  EXPECT_TRUE(nearest_songs({{0, 0, 0}}, 1, 0, 4).empty());
  EXPECT_EQ(nearest_outside({{0, 0, 0}}, 1, 0, {}), std::nullopt);

  EXPECT_EQ(nearest_outside(points, points.size(), 0, {0, 3, 5}), 2u);
  // Forty nearest all on the album: none.
  std::vector<LayoutPoint> crowd(42);
  std::vector<std::uint64_t> album;
  for (std::size_t i = 0; i < 41; ++i) {
    crowd[i] = {static_cast<float>(i), 0, 0};
    album.push_back(i);
  }
  crowd[41] = {1000, 0, 0};
  EXPECT_EQ(nearest_outside(crowd, crowd.size(), 0, album), std::nullopt);
}

TEST(Sentences, PlacesAlbumsAndWords) {
  EXPECT_EQ(join_names({}), "");
  EXPECT_EQ(join_names({"a"}), "a");
  EXPECT_EQ(join_names({"a", "b"}), "a and b");
  EXPECT_EQ(join_names({"a", "b", "c"}), "a, b and c");

  EXPECT_EQ(place_sentence(std::nullopt, std::nullopt), "");
  EXPECT_EQ(place_sentence("the Glow", std::nullopt), "Sits in the Glow.");
  EXPECT_EQ(place_sentence(std::nullopt, "Blue"), "Sits near Blue.");
  EXPECT_EQ(place_sentence("the Glow", "Blue"), "Sits in the Glow, near Blue.");

  const TagGroups tags = {{"Last.fm", {"rock", "indie", "rock"}}, {"Discogs", {"pop", "jazz"}}};
  EXPECT_EQ(words_sentence(tags, std::nullopt, std::nullopt), "People call it rock, indie and pop.");
  EXPECT_EQ(words_sentence({}, "the Glow", "Blue"), "Sits in the Glow, close to Blue.");
  EXPECT_EQ(words_sentence(tags, "the Glow", std::nullopt), "People call it rock, indie and pop.");
  EXPECT_EQ(words_sentence({{"You", {"mine"}}}, std::nullopt, "Blue"), "People call it mine. Sits close to Blue.");
  EXPECT_EQ(words_sentence({}, "the Glow", std::nullopt), "");
}

}  // namespace
}  // namespace tolvar::engine::library
