#include "core/store/merge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

AlbumMerge row(std::string from, std::string into, std::int64_t at = 1, std::string title = "") {
  if (title.empty()) title = "title of " + from;
  return AlbumMerge{from, into, title, "artist of " + from, "art of " + from, at};
}

TEST(TextKey, TrimsSpacesAndLowersAsciiOnly) {
  struct Case {
    std::optional<std::string> album_artist, artist;
    std::string album, key;
  };
  const Case cases[] = {
      {"  The Band ", "Someone", " Album ", "the band|album"},
      {"   ", "Foo", "X", "foo|x"},                     // blank album artist: the artist
      {std::nullopt, std::nullopt, "X", "|x"},
      {"A", "B", "Title\t", "a|title\t"},              // only spaces are trimmed
      {"A", "B", "ÄBC", "a|Äbc"},                       // only ASCII letters lowered
  };
  for (const auto& c : cases) EXPECT_EQ(text_key(c.album_artist, c.artist, c.album), c.key) << c.key;
}

TEST(MergeMap, FollowsChainsAndBreaksCyclesAtTheirNewestMerge) {
  // A→B→A, B newer: B's row goes, A resolves to its own row.
  auto map = merge_map({row("a", "b", 1), row("b", "a", 2)});
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(resolve_merge(map, "a")->from_key, "a");

  // Equal times: the greatest key in byte order goes.
  map = merge_map({row("x", "y", 5), row("y", "z", 5), row("z", "x", 5)});
  EXPECT_FALSE(map.contains("z"));
  EXPECT_EQ(map.size(), 2u);

  // A rename (into itself) never enters the map.
  EXPECT_TRUE(merge_map({row("r", "r")}).empty());

  // A→B→C with no row for C: A shows B's values.
  map = merge_map({row("a", "b"), row("b", "c")});
  EXPECT_EQ(resolve_merge(map, "a")->title, "title of b");
  EXPECT_EQ(resolve_merge(map, "b")->title, "title of b");
  EXPECT_EQ(resolve_merge(map, "c"), nullptr);

  // Ten in a chain: eight moves and no more.
  std::vector<AlbumMerge> chain;
  for (int i = 0; i < 10; ++i) chain.push_back(row("k" + std::to_string(i), "k" + std::to_string(i + 1)));
  map = merge_map(chain);
  EXPECT_EQ(resolve_merge(map, "k0")->from_key, "k8");
}

class AlbumMerges : public testing::StoreTest {
 protected:
  std::int64_t album_track(const std::string& path, const char* album_artist, const char* artist, const char* album) {
    auto id = add_track(path);
    auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    EXPECT_TRUE(store().db().execute("UPDATE tracks SET album_artist = ?2, artist = ?3, album = ?4 WHERE id = ?1", id,
                                     opt(album_artist), opt(artist), opt(album)));
    return id;
  }
  void add(const AlbumMerge& m) {
    ASSERT_TRUE(store().db().execute("INSERT INTO album_merge VALUES (?1, ?2, ?3, ?4, ?5, ?6)", m.from_key, m.into_key,
                                     m.title, m.album_artist, m.art_key, m.at));
  }
};

TEST_F(AlbumMerges, TheFlatTableResolvesEveryTrackInOneJoin) {
  auto a = album_track("/m/a.flac", "  Band ", "x", "First ");
  auto b = album_track("/m/b.flac", nullptr, "Band", "Second");
  auto c = album_track("/m/c.flac", nullptr, "Other", "Third");
  auto none = album_track("/m/n.flac", nullptr, "Band", nullptr);
  auto blank = album_track("/m/w.flac", nullptr, "Band", " \t\u3000");
  add(AlbumMerge{"band|first", "band|second", "Both", std::nullopt, "rg-2", 1});
  add(AlbumMerge{"band|second", "band|second", "Second (Deluxe)", "The Band", std::nullopt, 1});  // a rename only
  add(AlbumMerge{"other|third", "band|first", "ignored", std::nullopt, std::nullopt, 1});
  ASSERT_TRUE(refresh_flat(store()));

  EXPECT_EQ(count("SELECT count(*) FROM album_merge_flat"), 2);
  EXPECT_EQ(store().album_merge_of(a).value(), (FlatMerge{"band|first", "Both", std::nullopt, "rg-2"}));
  EXPECT_EQ(store().album_merge_of(b).value(), std::nullopt);
  EXPECT_EQ(store().album_merge_of(c).value()->title, "Both");  // followed the chain
  EXPECT_EQ(store().album_merge_of(none).value(), std::nullopt);
  EXPECT_EQ(store().album_text_key(none).value(), std::nullopt);
  EXPECT_EQ(store().album_text_key(blank).value(), std::nullopt);
  EXPECT_EQ(store().album_text_key(a).value(), "band|first");

  auto titles = store().merged_titles().value();
  EXPECT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles.at(c).first, "Both");

  // A row pointing into an album counts as touching it, as does one starting there.
  const std::int64_t ids[] = {b};
  auto touching = store().merges_touching(ids).value();
  std::vector<std::string> froms;
  for (const auto& m : touching) froms.push_back(m.from_key);
  EXPECT_THAT(froms, UnorderedElementsAre("band|first", "band|second"));
}

TEST_F(AlbumMerges, MissingTablesAreNoError) {
  ASSERT_TRUE(store().db().execute_batch("DROP TABLE album_merge_flat; DROP TABLE album_merge;"));
  auto id = add_track("/m/a.flac");
  EXPECT_TRUE(refresh_flat(store()));
  EXPECT_EQ(store().album_merge_of(id).value(), std::nullopt);
  EXPECT_TRUE(store().merged_titles().value().empty());
  EXPECT_TRUE(store().load_merge_map().value().empty());
  const std::int64_t ids[] = {id};
  EXPECT_FALSE(store().merges_touching(ids));
}

TEST_F(AlbumMerges, OriginalTitlesOfIdentifiedTracks) {
  auto a = add_track("/m/a.flac");
  auto b = add_track("/m/b.flac");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET mb_recording_id = 'r', title_original = 'Orig' WHERE id = ?1", a));
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET title_original = 'Not identified' WHERE id = ?1", b));
  auto titles = store().original_titles().value();
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles.at(a), "Orig");
}

}  // namespace
}  // namespace tolvar::core::store
