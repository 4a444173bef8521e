#include "engine/library/genres.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/testing/store_fixture.h"
#include "engine/library/shelf.h"

namespace tolvar::engine::library {
namespace {

using Path = std::vector<std::string>;

TEST(GenreTreeKey, FoldsSpellingsOfOneGenre) {
  const std::pair<const char*, const char*> cases[] = {
      {"Rock & Roll", "rockandroll"},
      {"rock and roll", "rockandroll"},
      {"Rock 'n' Roll", "rockandroll"},
      {"Drum n Bass", "drumandbass"},
      {"  Hip-Hop ", "hiphop"},
      {"2 Tone", "2tone"},
      {"D\xC3\x9C" "B", "d\xC3\xBC" "b"},  // Unicode lower-casing
      {"\xE9lectro", "lectro"},          // a stray byte reads as U+FFFD, which is no letter
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(genre_tree_key(name), key) << name;
}

TEST(GenrePath, PathsInTheShippedTree) {
  const std::pair<const char*, Path> cases[] = {
      {"DUBSTEP", {"Electronic", "Edm", "DUBSTEP"}},
      {"future riddim", {"Electronic", "Edm", "Dubstep", "Brostep", "Riddim dubstep", "future riddim"}},
      {"Brass & Military", {"Classical", "Western classical", "March"}},
      {"Funk / Soul", {"Funk"}},
      {"Children's", {"Children's music"}},
      {"Stage & Screen", {"Musical"}},
      {"Folk, World, & Country", {"Folk"}},
      {"2 Tone", {"Ska", "2 Tone"}},
      {"Hypertechno", {"Electronic", "Techno", "Hypertechno"}},  // the key names the first of the two
      {"Rock 'n' Roll", {"Blues", "Rock 'n' Roll"}},             // the plain one took the key
      {"Synth-Pop", {"Pop", "Synth-Pop"}},                       // first parent unknown: the second
      {"Noise", {"Noise"}},                                      // its own parent
      {"Shoegaze", {"Dream pop", "Shoegaze"}},                   // a two-genre loop stops before repeating
      {"Vaporwave", {"Vaporwave"}},                              // not in the tree
      {" rock", {" rock"}},                                      // the name as passed ends the path
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(genre_path(name), path) << name;
}

TEST(GenrePath, TreeIsBuiltOnceForAllThreads) {
  std::vector<const GenreTree*> seen(4);
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &load_genre_tree(); });
  threads.clear();
  for (const auto* t : seen) EXPECT_EQ(t, seen.front());
  EXPECT_FALSE(seen.front()->names.empty());
}

TEST(ParseGenreTree, BrokenListsGiveAnEmptyTree) {
  const std::pair<const char*, std::string> cases[] = {
      {"repeated key", R"({"genres":[{"id":"a","name":"x","name":"y"}]})"},
      {"missing id", R"({"genres":[{"name":"x"}]})"},
      {"missing name", R"({"genres":[{"id":"a"}]})"},
      {"trailing text", R"({"genres":[{"id":"a","name":"x"}]} x)"},
      {"bad json", R"({"genres":[{"id":"a","name":"x"})"},
      {"too deep", std::string(100, '[') + std::string(100, ']')},
  };
  for (const auto& [what, text] : cases) {
    const auto tree = parse_genre_tree(text);
    EXPECT_TRUE(tree.names.empty()) << what;
    EXPECT_EQ(genre_path_in(tree, "Rock"), Path{"Rock"}) << what;
  }
  const auto ok = parse_genre_tree(
      R"({"genres":[{"id":"a","name":"rock","wikidata":"Q1"},{"id":"b","name":"punk","subgenre_of":["a"]}]})");
  EXPECT_EQ(genre_path_in(ok, "PUNK"), (Path{"Rock", "PUNK"}));
}

TEST(ShelfGenreChips, MostAlbumsFirstThenByName) {
  std::vector<ShelfAlbum> albums;
  for (const auto& [genre, n] : std::vector<std::pair<std::string, int>>{
           {"Rock", 3}, {"Jazz", 1}, {"Pop", 3}, {"Folk", 1}, {"Blues", 2}}) {
    for (int i = 0; i < n; ++i) albums.push_back(ShelfAlbum{.genre = genre});
  }
  albums.push_back(ShelfAlbum{});
  EXPECT_EQ(shelf_genre_chips(albums), (Path{"All", "Pop", "Rock", "Blues", "Folk"}));
  EXPECT_EQ(shelf_genre_chips({}), Path{"All"});
}

class SongGenresTest : public testing::StoreTest {
 protected:
  void genre(std::int64_t id, const char* source, const char* level, const char* name, double weight) {
    ASSERT_TRUE(store().db().execute("INSERT INTO text_tag VALUES (?1, ?2, 'genre', ?3, ?4, ?5)", id, source, level,
                                     name, weight));
  }
};

TEST_F(SongGenresTest, SourcesLevelsHiddenAndTheUsersOwn) {
  const auto own = add_track("/m/a.flac");
  genre(own, "You", "recording", "rock", 0.3);
  genre(own, "You", "release", "pop", 0.3);
  genre(own, "MusicBrainz", "release-group", "jazz", 5);
  const auto fetched = add_track("/m/b.flac");
  genre(fetched, "MusicBrainz", "release-group", "funk", 1);
  genre(fetched, "Discogs", "release-group", "Funk / Soul", 5);
  genre(fetched, "MusicBrainz", "recording", "disco", 9);   // other levels are never read
  genre(fetched, "Last.fm", "release-group", "groove", 9);  // nor other sources
  genre(fetched, "MusicBrainz", "release-group", "hidden", 9);
  ASSERT_TRUE(store().db().execute("INSERT INTO tag_hidden VALUES (?1, 'MusicBrainz', 'genre', 'hidden')", fetched));

  auto genres = read_song_genres(store());
  using List = std::vector<std::pair<std::string, double>>;
  auto sorted = [](List l) {
    std::sort(l.begin(), l.end());
    return l;
  };
  EXPECT_EQ(sorted(genres[own]), (List{{"pop", 1000000001.0}, {"rock", 1000000001.0}}));
  EXPECT_EQ(sorted(genres[fetched]), (List{{"Funk / Soul", 5.0}, {"funk", 1001.0}}));
}

}  // namespace
}  // namespace tolvar::engine::library
