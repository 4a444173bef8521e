#include "ui/library/shelf_state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ui/galaxy/genre_tree.h"

namespace tolvar::ui {
namespace {

using json = nlohmann::json;

ShelfAlbum album(std::string title, std::string artist, std::vector<std::uint64_t> tracks = {},
                 std::optional<std::int32_t> year = std::nullopt, std::vector<std::string> genre_path = {}) {
  ShelfAlbum a;
  a.title = std::move(title);
  a.artist = std::move(artist);
  a.tracks = std::move(tracks);
  a.year = year;
  a.genre_path = std::move(genre_path);
  if (!a.genre_path.empty()) a.genre = a.genre_path.back();
  a.folder = "/m/" + a.artist + "/" + a.title;
  a.cover_paths = {"/m/" + a.artist + "/" + a.title + "/01.flac"};
  return a;
}

json view(const ShelfState& shelf, std::optional<std::uint64_t> limit = std::nullopt) {
  return json::parse(build_shelf_view(shelf, limit));
}

std::vector<std::string> titles(const json& v) {
  std::vector<std::string> out;
  for (const auto& row : v["albums"]) out.push_back(row["title"]);
  return out;
}

// A list of `n` songs "Song i" whose artist/album label is given per song.
SharedSongList songs(std::vector<std::string> titles, std::vector<std::string> labels) {
  auto list = std::make_shared<SongList>();
  for (std::size_t i = 0; i < titles.size(); ++i) {
    list->ids.push_back(static_cast<std::int64_t>(100 + i));
    list->titles.push_back(titles[i]);
    list->display_paths.push_back(labels[i]);
  }
  list->total = titles.size();
  return list;
}

TEST(ShelfView, BeforeAnyShelfTheViewIsLoadingAndEmpty) {
  ShelfState shelf;
  // Keys in their order, as the page reads them.
  EXPECT_EQ(build_shelf_view(shelf, 64),
            R"({"gen":0,"loading":true,"albums":[],"more":0,"total":0,"sel":null,"genres":["All"],)"
            R"("genre_rows":[],"sort":0,"search":"",)"
            R"("empty_text":"","refused":"","refused_reason":"","refused_details":""})");
}

TEST(ShelfView, PagesEmptyTextsAndTheRest) {
  ShelfState shelf;
  install(shelf, {}, nullptr);
  EXPECT_EQ(view(shelf)["empty_text"], kEmptyLibrary);
  EXPECT_FALSE(view(shelf)["loading"]);

  install(shelf, {album("Blue", "Ana", {}, 1999), album("Red", "Bo"), album("Green", "Cy")}, nullptr);
  const auto first_none = view(shelf, 0);
  EXPECT_TRUE(first_none["albums"].empty());
  EXPECT_EQ(first_none["more"], 3);
  const auto two = view(shelf, 2);
  EXPECT_EQ(titles(two), (std::vector<std::string>{"Blue", "Red"}));
  EXPECT_EQ(two["more"], 1);
  EXPECT_EQ(two["albums"][0]["sub"], "Ana \u00B7 1999");
  EXPECT_EQ(two["albums"][1]["sub"], "Bo");
  EXPECT_EQ(two["albums"][1]["year"], nullptr);
  EXPECT_EQ(two["sel"], 0);

  const auto gen = shelf.gen;
  EXPECT_EQ(json::parse(shelf_rest(shelf, std::nullopt, gen, 2).value())[0]["title"], "Green");
  EXPECT_EQ(shelf_rest(shelf, std::nullopt, gen, 3).value(), "[]");
  EXPECT_EQ(shelf_rest(shelf, std::nullopt, gen, 99).value(), "[]");
  EXPECT_EQ(shelf_rest(shelf, std::nullopt, gen - 1, 0).error().text(), "stale");

  shelf.search = "nothing like it";
  refilter_shelf(shelf);
  const auto none = view(shelf);
  EXPECT_EQ(none["empty_text"], kNothingMatches);
  EXPECT_EQ(none["total"], 3);
}

TEST(ShelfView, RefusalSentencesAndDetails) {
  struct Case {
    std::string text, reason, details;
  };
  const std::vector<Case> cases = {
      {"Tolvar couldn't read the library file.: disk I/O error", "Tolvar couldn't read the library file.",
       "disk I/O error"},
      {"open: file is not a database: open: file is NOT A DATABASE.", "The library file is damaged.",
       "open: file is not a database"},
      {"database disk image is malformed", "The library file is damaged.", "database disk image is malformed"},
      {"This library needs a newer Tolvar.", "This library was made by a newer Tolvar. Update Tolvar to open it.",
       "This library needs a newer Tolvar."},
      {"  : permission denied :  : permission denied", "Tolvar couldn't read the library file.", "permission denied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_reason(c.text), c.reason) << c.text;
    EXPECT_EQ(refusal_details(c.text), c.details) << c.text;
  }
  ShelfState shelf;
  install(shelf, {album("Blue", "Ana")}, songs({"a"}, {"Ana/Blue"}));
  refuse(shelf, "database disk image is malformed");
  const auto v = view(shelf);
  EXPECT_TRUE(v["albums"].empty());
  EXPECT_EQ(v["refused_reason"], "The library file is damaged.");
  EXPECT_EQ(v["empty_text"], "");
  EXPECT_EQ(shelf.snapshot, nullptr);
  EXPECT_TRUE(shelf.cover_sources.empty());
}

TEST(ShelfView, HuesFollowTheNameAndCoverKeysTheArtGeneration) {
  ShelfState shelf;
  install(shelf, {album("Blue", "Ana"), album("Blue", "Ana"), album("Red", "Ana")}, nullptr);
  auto rows = view(shelf)["albums"];
  EXPECT_EQ(rows[0]["hue"], rows[1]["hue"]);
  EXPECT_LT(rows[0]["hue"].get<int>(), 360);
  const std::string before = rows[2]["cover_key"];
  EXPECT_TRUE(before.ends_with("-0")) << before;
  EXPECT_EQ(before.size(), 18u);
  const auto gen = shelf.gen;
  art_changed(shelf);
  EXPECT_EQ(shelf.gen, gen + 1);
  const std::string after = view(shelf)["albums"][2]["cover_key"];
  EXPECT_EQ(after, before.substr(0, 16) + "-1");
  // The cover server finds what the key stands for.
  const auto hash = std::stoull(before.substr(0, 16), nullptr, 16);
  ASSERT_TRUE(shelf.cover_sources.contains(hash));
  EXPECT_EQ(shelf.cover_sources[hash].folder, "/m/Ana/Red");
}

TEST(ShelfView, AReloadKeepsTheOpenAlbumByTitleAndArtist) {
  ShelfState shelf;
  install(shelf, {album("Blue", "Ana"), album("Red", "Bo")}, nullptr);
  ASSERT_TRUE(select_album(shelf, shelf.gen, 1));
  install(shelf, {album("Aqua", "Ana"), album("Green", "Cy"), album("Red", "Bo")}, nullptr);
  EXPECT_EQ(shelf.open_album, 2u);
  // Gone: the playing song's album when a list is held, else the first shown.
  shelf.playing = 1;
  install(shelf, {album("One", "Z", {0}), album("Two", "A", {1})}, songs({"a", "b"}, {"Z/One", "A/Two"}));
  EXPECT_EQ(shelf.open_album, 1u);
  EXPECT_TRUE(view(shelf)["albums"][0]["playing"]);  // "A" sorts first
  shelf.playing.reset();
  install(shelf, {album("Three", "Z", {0}), album("Four", "A", {1})}, nullptr);
  EXPECT_EQ(shelf.open_album, 1u);
}

TEST(ShelfOrder, SortKeysYearsAndStableTies) {
  ShelfState shelf;
  install(shelf,
          {album("The Wall", "Pink", {}, 1979), album("(What's the Story)", "Oasis", {}, 1995),
           album("\u00A1Forward!", "Ana", {}, 1969), album("1999", "Prince", {}, 1982), album("Abbey", "Zed"),
           album("Blue", "Ana", {}, 1970), album("Blue", "Ana", {}, 1970)},
          nullptr);
  shelf.sort = 1;
  refilter_shelf(shelf);
  EXPECT_EQ(titles(view(shelf)), (std::vector<std::string>{"1999", "Abbey", "Blue", "Blue", "\u00A1Forward!",
                                                           "The Wall", "(What's the Story)"}));
  EXPECT_EQ(view(shelf)["albums"][2]["pos"], 5);
  EXPECT_EQ(view(shelf)["albums"][3]["pos"], 6);
  shelf.sort = 2;
  refilter_shelf(shelf);
  EXPECT_EQ(titles(view(shelf)),
            (std::vector<std::string>{"\u00A1Forward!", "Blue", "Blue", "The Wall", "1999", "(What's the Story)", "Abbey"}));
  shelf.sort = 77;
  refilter_shelf(shelf);
  EXPECT_EQ(view(shelf)["sort"], 77);
  EXPECT_EQ(titles(view(shelf)).front(), "Blue");  // Ana first; "Blue" before "¡Forward!"
}

TEST(ShelfOrder, SearchWordsMatchAlbumsAndTheirSongsOnceAListIsHeld) {
  ShelfState shelf;
  std::vector<ShelfAlbum> albums{album("Blue Train", "Coltrane", {0, 1}), album("Kind of Blue", "Davis", {2})};
  install(shelf, albums, nullptr);
  shelf.search = "  BLUE   coltrane ";
  refilter_shelf(shelf);
  EXPECT_EQ(titles(view(shelf)), std::vector<std::string>{"Blue Train"});
  shelf.search = "locomotion";
  refilter_shelf(shelf);
  EXPECT_TRUE(view(shelf)["albums"].empty());
  // The word is only a song's title: found once the song list is there.
  install(shelf, albums, songs({"Moment's Notice", "Locomotion", "So What"}, {"Coltrane/Blue Train",
                                                                              "Coltrane/Blue Train", "Davis/Kind"}));
  EXPECT_EQ(titles(view(shelf)), std::vector<std::string>{"Blue Train"});
  EXPECT_EQ(view(shelf)["search"], "locomotion");
}

TEST(GenreTree, SeedsOncePicksAndFolds) {
  ShelfState shelf;
  // No genres at all: only "All", and the one seeding is spent.
  install(shelf, {album("A", "x")}, nullptr);
  EXPECT_EQ(shelf.genre_rows.size(), 1u);
  EXPECT_TRUE(shelf.genres_seeded);
  install(shelf, {album("B", "y", {}, {}, {"Rock", "Punk"})}, nullptr);
  EXPECT_EQ(shelf.genre_rows[1].caret, 2);  // folded: the seed was spent

  ShelfState fresh;
  install(fresh,
          {album("A", "a", {}, {}, {"Rock", "Punk"}), album("B", "b", {}, {}, {"Rock", "Indie"}),
           album("C", "c", {}, {}, {"Rock", "Punk"}), album("D", "d", {}, {}, {"Jazz"}), album("E", "e")},
          nullptr);
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& r : fresh.genre_rows) out.push_back(fmt::format("{}:{}:{}:{}", r.text, r.count, r.depth, r.caret));
    return out;
  };
  EXPECT_EQ(texts(), (std::vector<std::string>{"All:5:0:0", "Rock:3:0:1", "Punk:2:1:0", "Indie:1:1:0", "Jazz:1:0:0"}));

  pick_genre_row(fresh, {"Rock", "Punk"});
  EXPECT_EQ(titles(view(fresh)), (std::vector<std::string>{"A", "C"}));
  EXPECT_TRUE(fresh.genre_rows[2].on);
  pick_genre_row(fresh, {"Nope"});
  EXPECT_EQ(titles(view(fresh)), (std::vector<std::string>{"A", "C"}));
  pick_genre_row(fresh, {});
  EXPECT_EQ(view(fresh)["albums"].size(), 5u);
  EXPECT_TRUE(fresh.genre_rows[0].on);

  fold_genre_row(fresh, {"Rock"});
  EXPECT_EQ(texts(), (std::vector<std::string>{"All:5:0:0", "Rock:3:0:2", "Jazz:1:0:0"}));
  fold_genre_row(fresh, {"Jazz"});  // a leaf: nothing to see
  EXPECT_EQ(texts(), (std::vector<std::string>{"All:5:0:0", "Rock:3:0:2", "Jazz:1:0:0"}));
  fold_genre_row(fresh, {"Rock"});
  EXPECT_EQ(texts().size(), 5u);
  EXPECT_EQ(view(fresh)["genres"], json::array({"All", "Punk", "Indie", "Jazz"}));
}

TEST(AlbumPicks, ClicksShiftAndCtrl) {
  ShelfState shelf;
  install(shelf, {album("A", "a", {0, 1, 2, 3, 4, 5}), album("B", "b", {6, 7})}, nullptr);
  using Rows = std::vector<std::size_t>;
  struct Step {
    std::size_t pos, row;
    bool shift, ctrl;
    std::optional<Rows> picked;
  };
  const std::vector<Step> steps = {
      {0, 4, true, false, Rows{4}},           // shift without an anchor: the row alone
      {0, 2, false, false, Rows{2, 4}},       // a plain click adds and anchors
      {0, 5, true, false, Rows{2, 3, 4, 5}},  // shift replaces with the range
      {0, 0, true, true, Rows{0, 1, 2, 3, 4, 5}},
      {0, 3, false, false, Rows{0, 1, 2, 4, 5}},  // a plain click on a picked row un-picks it
      {0, 6, false, false, std::nullopt},         // past the album's songs
      {1, 1, false, false, Rows{1}},              // another album starts afresh
  };
  for (const auto& s : steps) {
    EXPECT_EQ(pick_rows(shelf, s.pos, s.row, s.shift, s.ctrl), s.picked) << s.pos << "/" << s.row;
  }
  EXPECT_EQ(pick_rows(shelf, 9, 0, false, false), std::nullopt);
  // Opening the picked album keeps its picks; opening another drops them.
  ASSERT_TRUE(select_album(shelf, shelf.gen, 1));
  EXPECT_EQ(shelf.picked_rows.size(), 1u);
  ASSERT_TRUE(select_album(shelf, shelf.gen, 0));
  EXPECT_TRUE(shelf.picked_rows.empty());
  EXPECT_EQ(select_album(shelf, shelf.gen + 1, 0).error().text(), "stale");
  EXPECT_EQ(select_album(shelf, shelf.gen, 2).error().text(), "stale");
}

TEST(AlbumPicks, TracksNeedTheListAndIdsResolveInOrder) {
  ShelfState shelf;
  install(shelf, {album("A", "a", {1, 0})}, nullptr);
  EXPECT_EQ(album_tracks(shelf, shelf.gen, 0).error().text(), kStillLoading);
  EXPECT_EQ(album_tracks(shelf, shelf.gen, 1).error().text(), "stale");
  const auto list = songs({"x", "y", "z"}, {"a/A", "a/A", "a/A"});
  auto twice = std::make_shared<SongList>(*list);
  twice->ids[2] = 100;
  EXPECT_EQ(resolve_snapshot_tracks(*twice, {101, 555, 100}), (std::vector<std::uint64_t>{1, 2}));
  install(shelf, {album("A", "a", {1, 0})}, list);
  EXPECT_EQ(album_tracks(shelf, shelf.gen, 0).value().first, (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(album_of_track(shelf.albums, 0), 0u);
  EXPECT_EQ(album_of_track(shelf.albums, 7), std::nullopt);
}

TEST(GenreTree, LengthTexts) {
  EXPECT_EQ(length_text(std::nullopt), "\u2014");
  EXPECT_EQ(length_text(0.0), "\u2014");
  EXPECT_EQ(length_text(-3.0), "\u2014");
  EXPECT_EQ(length_text(59.5), "1:00");
  EXPECT_EQ(length_text(4503.4), "75:03");
}

}  // namespace
}  // namespace tolvar::ui
