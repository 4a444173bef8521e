#include "engine/library/shelf_view.h"

#include <gtest/gtest.h>

namespace tolvar::engine::library {
namespace {

using Order = std::vector<std::size_t>;

ShelfAlbum album(std::string title, std::string artist, std::optional<std::int32_t> year = std::nullopt,
                 std::vector<std::uint64_t> tracks = {}, std::vector<std::string> path = {}) {
  ShelfAlbum a;
  a.title = std::move(title);
  a.artist = std::move(artist);
  a.year = year;
  a.tracks = std::move(tracks);
  if (!path.empty()) a.genre = path.back();
  a.genre_path = std::move(path);
  return a;
}

TEST(ShelfSortKey, DropsLeadingPunctuationAndLowerCases) {
  const std::pair<const char*, const char*> cases[] = {
      {"The Beatles", "the beatles"},
      {"'Til Tuesday", "til tuesday"},
      {"\xE2\x80\xA6" "And You Will Know Us", "and you will know us"},
      {" -- ", ""},
      {"\xC3\x89" "cole", "\xC3\xA9" "cole"},
      {"\xFF" "Abc", "abc"},  // a stray byte is no letter
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(shelf_sort_key(text), key) << text;
  EXPECT_LT(shelf_sort_key("zz"), shelf_sort_key("\xC3\x89" "cole"));  // accented initials after z
}

TEST(SearchWords, LowerCasedAndSplitAtAnyWhiteSpace) {
  EXPECT_EQ(search_words("  Beatles\tABBEY\xE2\x80\x83road  beatles"),
            (std::vector<std::string>{"beatles", "abbey", "road", "beatles"}));
  EXPECT_TRUE(search_words(" \t\n").empty());
}

TEST(ShelfOrder, SearchOverAlbumAndSongTexts) {
  const std::vector<ShelfAlbum> albums = {
      album("Abbey Road", "The Beatles", 1969, {0}),
      album("Other", "Someone", 1970, {1, 2}),   // both words in one song
      album("Help!", "The Beatles", 1965, {3}),  // beatles in the album, abbey only in a song
      album("Same", "X", 1971, {4}),
  };
  const std::vector<std::string> songs = {"come together the beatles", "nothing", "beatles at abbey road",
                                          "abbey", "x"};
  struct Case {
    const char* search;
    Order order;
  };
  const Case cases[] = {
      {"beatles abbey", {1, 0}},  // by artist: Someone before The Beatles
      {"   ", {1, 0, 2, 3}},
      {"ROAD", {1, 0}},
      {"same", {3}},  // an album's original title equal to its title is empty
      {"nothing at all", {}},
  };
  for (const auto& c : cases) {
    ShelfViewOptions o;
    o.search = c.search;
    EXPECT_EQ(shelf_order(albums, songs, o), c.order) << c.search;
  }
  // Song indices past the song texts are skipped.
  ShelfViewOptions o;
  o.search = "zzz";
  EXPECT_TRUE(shelf_order({album("A", "B", 1, {99})}, songs, o).empty());
}

TEST(ShelfOrder, SortsWithTies) {
  const std::vector<ShelfAlbum> albums = {
      album("Waterloo", "ABBA", 1974),  album("Arrival", "abba", 1976), album("Undated", "Zed"),
      album("Source Tags", "\xE2\x80\xA6" "And You Will Know Us", 2002),  album("B", "Same", 1974),
      album("A", "Same", 1974),
  };
  struct Case {
    std::int64_t sort;
    Order order;
  };
  const Case cases[] = {
      {0, {1, 0, 3, 5, 4, 2}},   // artist, then title; "…And" files under a
      {1, {5, 1, 4, 3, 2, 0}},   // title
      {2, {0, 4, 5, 1, 3, 2}},   // year (none last), then artist; equal keep shelf order
      {7, {1, 0, 3, 5, 4, 2}},   // anything else: artist
  };
  for (const auto& c : cases) {
    ShelfViewOptions o;
    o.sort = c.sort;
    EXPECT_EQ(shelf_order(albums, {}, o), c.order) << c.sort;
    EXPECT_EQ(shelf_order(albums, shelf_texts(albums), {}, o), c.order) << c.sort;
  }
}

TEST(ShelfOrder, GenreFilters) {
  const std::vector<ShelfAlbum> albums = {
      album("A", "X", 1, {}, {"Electronic", "Edm", "Dubstep"}),
      album("B", "X", 1, {}, {"Electronic"}),
      album("C", "X", 1, {}, {}),
      album("D", "X", 1, {}, {"Rock"}),
  };
  struct Case {
    GenreFilter filter;
    Order order;
  };
  const Case cases[] = {
      {GenreFilter::any(), {0, 1, 2, 3}},
      {GenreFilter::of_name("Dubstep"), {0}},
      {GenreFilter::of_name(""), {}},  // never an album without a genre
      {GenreFilter::of_path({"Electronic"}), {0, 1}},
      {GenreFilter::of_path({"Electronic", "Edm"}), {0}},
      {GenreFilter::of_path({}), {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    ShelfViewOptions o;
    o.sort = 1;
    o.genre = c.filter;
    EXPECT_EQ(shelf_order(albums, {}, o), c.order);
  }
  // A genre miss keeps the album out whatever the words say.
  EXPECT_FALSE(shelf_matches(3, albums, GenreFilter::of_name("Dubstep"), {"d"}, {}));
  EXPECT_TRUE(shelf_matches(3, albums, GenreFilter::any(), {"d", "x"}, {}));
}

TEST(GenreTreeRows, FilterAndToggle) {
  const std::vector<GenreTreeRow> rows = {{{}}, {{"Electronic"}}, {{"Electronic", "Edm"}}};
  EXPECT_EQ(genre_filter_for_row(rows, -5), GenreFilter::any());
  EXPECT_EQ(genre_filter_for_row(rows, 2), GenreFilter::of_path({"Electronic", "Edm"}));
  EXPECT_EQ(genre_filter_for_row(rows, 3), std::nullopt);

  OpenGenrePaths open = {{"Rock"}};
  const OpenGenrePaths before = open;
  EXPECT_TRUE(toggle_genre_path(open, rows, 1));
  EXPECT_TRUE(open.contains(std::vector<std::string>{"Electronic"}));
  EXPECT_TRUE(toggle_genre_path(open, rows, 1));
  EXPECT_EQ(open, before);
  EXPECT_FALSE(toggle_genre_path(open, rows, 3));
  EXPECT_EQ(open, before);
}

}  // namespace
}  // namespace tolvar::engine::library
