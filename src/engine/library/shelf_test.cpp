#include "engine/library/shelf.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/log.h"
#include "core/folders/folder_state.h"
#include "core/models/embed.h"
#include "core/store/merge.h"
#include "core/testing/store_fixture.h"

namespace tolvar::engine::library {
namespace {

using Texts = std::vector<std::string>;
using Indices = std::vector<std::uint64_t>;

class ShelfStoreTest : public testing::StoreTest {
 protected:
  std::int64_t song(const std::string& path, std::optional<std::string> album = std::nullopt,
                    std::optional<std::string> album_artist = std::nullopt, std::optional<std::int64_t> track_no = {},
                    const std::string& status = "tagged") {
    const auto id = add_track(path, status);
    EXPECT_TRUE(store().db().execute("UPDATE tracks SET album = ?2, album_artist = ?3, track_no = ?4 WHERE id = ?1", id,
                                     album, album_artist, track_no));
    return id;
  }
  void field(std::int64_t id, const char* source, const char* name, const std::string& value) {
    ASSERT_TRUE(store().db().execute(
        "INSERT INTO track_field (track_id, source, level, field, value) VALUES (?1, ?2, 'release', ?3, ?4)", id,
        source, name, value));
  }
  void override_field(std::int64_t id, const char* name, const std::string& value) {
    ASSERT_TRUE(store().db().execute("INSERT INTO field_override VALUES (?1, ?2, ?3)", id, name, value));
  }
  std::filesystem::path db_path() const { return dir() / "library.db"; }
};

TEST_F(ShelfStoreTest, SongFieldsWithOverridesMergesDiscsAndYears) {
  const auto plain = song("/m/a.flac", "Blue", "X", 3);
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET album_original = 'Blue (Deluxe)', duration_s = 61.5 WHERE id = ?1",
                                   plain));
  field(plain, "MusicBrainz", "discnumber", "2");
  const auto renumbered = song("/m/b.flac", "Blue", "X", 3);
  override_field(renumbered, "track_no", "7");
  const auto not_a_number = song("/m/c.flac", "Blue", "X", 3);
  override_field(not_a_number, "track_no", "seven");
  const auto merged = song("/m/d.flac", "Part 1", "X", 1);
  const auto merged_but_named = song("/m/e.flac", "Part 1", "X", 2);
  override_field(merged_but_named, "album", "Mine");
  ASSERT_TRUE(store().db().execute("INSERT INTO album_merge VALUES (?1, 'x|whole', 'Whole', 'The X', NULL, 1)",
                                   core::store::text_key(std::string("X"), std::nullopt, "Part 1")));
  ASSERT_TRUE(core::store::refresh_flat(store()));

  const auto fields = read_song_fields(store(), {plain, renumbered, not_a_number, merged, merged_but_named, 9999});
  EXPECT_EQ(fields.size(), 5u);  // ids without a track row are left out
  const SongFields& p = fields.at(plain);
  EXPECT_EQ(p.album, "Blue");
  EXPECT_EQ(p.original_album, "Blue (Deluxe)");
  EXPECT_EQ(p.album_artist, "X");
  EXPECT_EQ(p.track_no, 3);
  EXPECT_EQ(p.duration_s, 61.5);
  EXPECT_EQ(p.disc_no, 2);
  EXPECT_EQ(fields.at(renumbered).track_no, 7);
  EXPECT_EQ(fields.at(not_a_number).track_no, 0);  // SQLite's cast of a word, not the file's number
  EXPECT_EQ(fields.at(merged).album, "Whole");
  EXPECT_EQ(fields.at(merged).album_artist, "The X");
  EXPECT_EQ(fields.at(merged_but_named).album, "Mine");
}

// The album fields are joined in memory; they must be the rows of the one
// SQL join over the merge key that they stand for.
TEST_F(ShelfStoreTest, AlbumFieldsEqualTheMergeJoin) {
  struct Row {
    std::optional<std::string> artist, album_artist, album;
  };
  const Row rows[] = {
      {"Band", std::nullopt, "First"},   {" band ", std::nullopt, " FIRST "}, {"Other", "Band", "First"},
      {"Band", "  ", "First"},           {"Band", "", "Second"},             {std::nullopt, std::nullopt, "First"},
      {"Band", std::nullopt, std::nullopt}, {"B\xC3\x84nd", std::nullopt, "First"}, {"Band", "Band", "Third"},
  };
  std::vector<std::int64_t> ids;
  for (const auto& r : rows) {
    ids.push_back(add_track(fmt::format("/m/{}.flac", ids.size())));
    ASSERT_TRUE(store().db().execute("UPDATE tracks SET artist = ?2, album_artist = ?3, album = ?4, track_no = 2 WHERE id = ?1",
                                     ids.back(), r.artist, r.album_artist, r.album));
  }
  override_field(ids[2], "album_artist", "Mine");
  override_field(ids[3], "track_no", "12abc");
  ASSERT_TRUE(store().db().execute(
      "INSERT INTO album_merge VALUES ('band|first', 'band|whole', 'Whole', NULL, NULL, 1),"
      " ('band|second', 'band|whole', 'Whole', 'The Band', NULL, 2), ('band|third', 'band|third', 'Third (remaster)',"
      " NULL, NULL, 3)"));
  ASSERT_TRUE(core::store::refresh_flat(store()));

  auto st = store().db().prepare(fmt::format(
      "SELECT t.id, COALESCE(fa.value, am.title, t.album), t.album_original, COALESCE(fb.value, am.album_artist, "
      "t.album_artist), COALESCE(CAST(ft.value AS INTEGER), t.track_no), t.duration_s FROM tracks t {} LEFT JOIN "
      "field_override fa ON fa.track_id = t.id AND fa.field = 'album' LEFT JOIN field_override fb ON fb.track_id = "
      "t.id AND fb.field = 'album_artist' LEFT JOIN field_override ft ON ft.track_id = t.id AND ft.field = "
      "'track_no'",
      core::store::merge_join("t")));
  ASSERT_TRUE(st) << st.error().chain();
  const auto fields = read_song_fields(store(), ids);
  int seen = 0;
  while (st->step().value_or(false)) {
    const SongFields& f = fields.at(st->int64(0));
    EXPECT_EQ(f.album, st->opt_text(1)) << st->int64(0);
    EXPECT_EQ(f.album_artist, st->opt_text(3)) << st->int64(0);
    EXPECT_EQ(f.track_no, st->opt_int64(4)) << st->int64(0);
    ++seen;
  }
  EXPECT_EQ(seen, static_cast<int>(std::size(rows)));
  EXPECT_EQ(fields.at(ids[1]).album, "Whole");  // the join really merged something
  EXPECT_EQ(fields.at(ids[4]).album_artist, "The Band");
  EXPECT_EQ(fields.at(ids[3]).track_no, 12);
}

TEST_F(ShelfStoreTest, YearsFromDateTexts) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> rows;  // (field, value)
    std::optional<std::int32_t> year;
  };
  const Case cases[] = {
      {{{"date", "1999-03-01"}, {"originaldate", "1971"}}, 1971},
      {{{"date", "1999"}, {"date", "1987"}}, 1987},
      {{{"originalyear", "2005"}, {"date", "1990"}}, 2005},
      {{{"date", "19"}}, std::nullopt},
      {{{"date", "19?5"}}, std::nullopt},
      {{{"date", "2001-05-03"}}, 2001},
      {{{"date", "1985?"}}, 1985},
      {{{"date", "+123"}}, 123},
      {{{"date", "-123"}}, -123},
      {{{"date", "1985\xC3\xA9"}}, 1985},
      {{{"date", "abcd"}, {"date", "2010"}}, 2010},
  };
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ids.push_back(song("/m/" + std::to_string(i) + ".flac"));
    int source = 0;  // two rows of one field come from two sources
    for (const auto& [name, value] : cases[i].rows) field(ids.back(), source++ ? "Discogs" : "MusicBrainz", name, value);
  }
  const auto fields = read_song_fields(store(), ids);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(fields.at(ids[i]).year, cases[i].year) << "case " << i;
}

// A song list and its fields, as the galaxy and the store would give them.
struct Fixture {
  ShelfSongs songs;
  SongFieldMap fields;
  SongGenres genres;

  std::size_t add(const std::string& path, SongFields f = {}, std::string label = "", std::string artist = "") {
    const std::int64_t id = static_cast<std::int64_t>(songs.count) + 100;
    songs.ids.push_back(id);
    songs.labels.push_back(std::move(label));
    if (!songs.artists) songs.artists.emplace();
    if (!songs.paths) songs.paths.emplace();
    songs.artists->push_back(std::move(artist));
    songs.paths->push_back(path);
    fields[id] = std::move(f);
    return songs.count++;
  }
  std::vector<ShelfAlbum> shelf(std::optional<std::filesystem::path> excluded = std::nullopt,
                                std::vector<bool> few = {}, std::unordered_set<std::int64_t> checked = {}) const {
    return assemble_shelf(fields, genres, songs, few, checked, excluded);
  }
};

SongFields album_of(std::string album, std::optional<std::string> artist = std::nullopt,
                    std::optional<std::int64_t> track = std::nullopt, std::optional<std::int64_t> disc = std::nullopt) {
  SongFields f;
  f.album = std::move(album);
  f.album_artist = std::move(artist);
  f.track_no = track;
  f.disc_no = disc;
  return f;
}

TEST(AssembleShelf, AlbumKeysAndLabelSplits) {
  Fixture x;
  x.add("/m/1.flac", album_of("Blue", "X"));
  x.add("/m/2.flac", album_of("Blue", "x"));                    // case counts: another album
  x.add("/m/3.flac", album_of("Blue"), "X/Blue", "X");           // no album artist: the galaxy artist
  x.add("/m/4.flac", album_of("Blue"), "Y/Blue", "Y");
  x.add("/m/5.flac", {}, "Band/Live", "Band");                   // no album: by label
  x.add("/m/6.flac", {}, "Band/Live", "Band");
  x.add("/m/7.flac", {}, "Artist/Album/Extra", "Artist");
  x.add("/m/8.flac", {}, "Artist/Album/Extra2", "");
  x.add("/m/9.flac", album_of(""), "NoSlash", "");               // an empty album counts as none
  const auto shelf = x.shelf();
  struct Want {
    Indices tracks;
    std::string title, artist;
  };
  const std::vector<Want> want = {
      {{0, 2}, "Blue", "X"}, {{1}, "Blue", "x"},          {{3}, "Blue", "Y"},   {{4, 5}, "Live", "Band"},
      {{6}, "Album/Extra", "Artist"}, {{7}, "Album/Extra2", "Artist"}, {{8}, "", ""},
  };
  ASSERT_EQ(shelf.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(shelf[i].tracks, want[i].tracks) << i;
    EXPECT_EQ(shelf[i].title, want[i].title) << i;
    EXPECT_EQ(shelf[i].artist, want[i].artist) << i;
  }
  EXPECT_TRUE(assemble_shelf({}, {}, {}, {}, {}, std::nullopt).empty());
}

TEST(AssembleShelf, NumberingAndAlbumOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, SongFields>> songs;
    bool numbered;
    Indices order;
  };
  const Case cases[] = {
      {"1, 2, 2 on one disc: by path",
       {{"/m/c.flac", album_of("A", "X", 1)}, {"/m/a.flac", album_of("A", "X", 2)}, {"/m/b.flac", album_of("A", "X", 2)}},
       false, {1, 2, 0}},
      {"1 and 1 on two discs",
       {{"/m/a.flac", album_of("A", "X", 1, 2)}, {"/m/b.flac", album_of("A", "X", 1, 1)}}, true, {1, 0}},
      {"by number, not path",
       {{"/m/a.flac", album_of("A", "X", 3)}, {"/m/b.flac", album_of("A", "X", 1)}, {"/m/c.flac", album_of("A", "X", 2)}},
       true, {1, 2, 0}},
      {"an unnumbered song: discs, then paths",
       {{"/m/b.flac", album_of("A", "X", 1, 2)}, {"/m/a.flac", album_of("A", "X", std::nullopt, 2)},
        {"/m/z.flac", album_of("A", "X", 5)}},
       false, {2, 1, 0}},
      {"one numbered song", {{"/m/a.flac", album_of("A", "X", 4)}}, true, {0}},
      {"absent disc counts as 1",
       {{"/m/a.flac", album_of("A", "X", 1)}, {"/m/b.flac", album_of("A", "X", 1, 1)}}, false, {0, 1}},
  };
  for (const auto& c : cases) {
    Fixture x;
    for (const auto& [path, f] : c.songs) x.add(path, f);
    const auto shelf = x.shelf();
    ASSERT_EQ(shelf.size(), 1u) << c.what;
    EXPECT_EQ(shelf[0].numbered, c.numbered) << c.what;
    EXPECT_EQ(shelf[0].tracks, c.order) << c.what;
  }
}

TEST(AssembleShelf, GenresYearsFoldersCoversAndFlags) {
  Fixture x;
  SongFields a = album_of("A", "X", 1);
  a.year = 1999;
  a.original_album = "A";  // equal to the title: no original title
  SongFields b = album_of("A", "X", 2);
  b.year = 1987;
  x.add("/m/X/A/1.flac", a);
  x.add("/m/X/A/2.flac", b);
  x.add("/m/X/A/3.flac", album_of("A", "X", 3));
  x.add("/m/X/A/4.flac", album_of("A", "X", 4));
  SongFields other = album_of("B", "X");
  other.original_album = "B (Remaster)";
  x.add("/m/Inbox/b.flac", other);
  x.add("/m/Inbox2/c.flac", album_of("C", "X"));
  x.genres[100] = {{"rock", 1.0}};
  x.genres[101] = {{"pop", 1.0}};
  x.genres[105] = {{"funk", 1001.0}, {"Funk / Soul", 5.0}};

  auto shelf = x.shelf(std::nullopt, {false, false, false, true}, {104});
  ASSERT_EQ(shelf.size(), 3u);
  EXPECT_EQ(shelf[0].genre, "Pop");  // equal totals: the bytewise smaller name
  EXPECT_EQ(shelf[0].year, 1987);
  EXPECT_EQ(shelf[0].original_title, "");
  EXPECT_EQ(shelf[0].folder, std::filesystem::path("/m/X/A"));
  EXPECT_EQ(shelf[0].cover_paths, (Texts{"/m/X/A/1.flac", "/m/X/A/2.flac", "/m/X/A/3.flac"}));
  EXPECT_TRUE(shelf[0].few);
  EXPECT_FALSE(shelf[0].checked);
  EXPECT_EQ(shelf[1].original_title, "B (Remaster)");
  EXPECT_TRUE(shelf[1].checked);
  EXPECT_EQ(shelf[1].genre, std::nullopt);
  EXPECT_TRUE(shelf[1].genre_path.empty());
  EXPECT_EQ(shelf[2].genre, "Funk");
  EXPECT_EQ(shelf[2].genre_path, Texts{"Funk"});

  shelf = x.shelf(std::filesystem::path("/m/Inbox"));
  ASSERT_EQ(shelf.size(), 2u);
  EXPECT_EQ(shelf[1].title, "C");  // Inbox2 isn't inside Inbox
}

TEST_F(ShelfStoreTest, LoadShelfInTheGalaxysOrder) {
  auto& db = store().db();
  const auto managed = song("/lib/X/A/1.flac", "A", "X", 1);
  const auto heard_outside = song("/other/Y/B/1.flac", "B", "Y", 1);
  const auto tagged_only = song("/other/Z/Low/01 Song.flac");
  ASSERT_TRUE(db.execute("INSERT INTO mutant_tag VALUES (?1, 'ARTIST', 'Zed', 1), (?1, 'ALBUM', 'Low', 1)", tagged_only));
  const auto untagged = song("/other/Band/Record/1.flac");
  song("/other/r.flac", "R", "X", 1, "remote");
  song("/other/m.flac", "R", "X", 1, "missing");
  song("/other/e.flac", "R", "X", 1, "error");
  const auto dup = song("/other/d.flac", "D", "X", 1);
  ASSERT_TRUE(db.execute("UPDATE tracks SET duplicate_of = ?2 WHERE id = ?1", dup, managed));
  for (auto id : {managed, heard_outside}) {
    ASSERT_TRUE(db.execute("INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (?1, ?2, ?3, x'00')",
                           id, core::models::kAudioModelId, core::models::kAudioPreprocVersion));
  }
  ASSERT_TRUE(db.execute("INSERT INTO text_tag VALUES (?1, 'You', 'genre', 'recording', 'dubstep', 1)", untagged));
  const auto second_disc = song("/lib/X/A/2-01.flac", "A", "X", 1);
  field(second_disc, "MusicBrainz", "discnumber", "2");
  core::folders::set_managed_roots({"/lib"});

  auto shelf = load_shelf(db_path(), {tagged_only}, {managed}, std::nullopt);
  core::folders::detail::reset_folder_state_for_tests();
  ASSERT_TRUE(shelf) << shelf.error().chain();
  ASSERT_EQ(shelf->size(), 4u);
  // Heard songs outside the managed folders come first, then the rest by id.
  EXPECT_EQ((*shelf)[0].title, "B");
  EXPECT_EQ((*shelf)[0].tracks, Indices{0});
  EXPECT_EQ((*shelf)[1].title, "A");
  EXPECT_TRUE((*shelf)[1].checked);
  EXPECT_TRUE((*shelf)[1].numbered);  // track 1 twice, on discs 1 and 2
  EXPECT_EQ((*shelf)[1].tracks, (Indices{1, 4}));
  EXPECT_EQ((*shelf)[2].title, "Low");
  EXPECT_EQ((*shelf)[2].artist, "Zed");
  EXPECT_TRUE((*shelf)[2].few);
  EXPECT_EQ((*shelf)[3].title, "Record");  // named by its folders
  EXPECT_EQ((*shelf)[3].artist, "Band");
  EXPECT_EQ((*shelf)[3].genre_path, (Texts{"Electronic", "Edm", "Dubstep"}));

  // The same albums over the galaxy's song list.
  ShelfSongs songs;
  songs.count = 2;
  songs.ids = {heard_outside, managed};
  songs.labels = {"", ""};
  const auto rebuilt = rebuild_shelf(db_path(), songs, {}, {}, std::nullopt);
  ASSERT_EQ(rebuilt.size(), 2u);
  EXPECT_EQ(rebuilt[0].title, "B");
  // Without a store every song is keyed by its label.
  EXPECT_EQ(rebuild_shelf(std::nullopt, songs, {}, {}, std::nullopt).size(), 1u);
}

TEST_F(ShelfStoreTest, EmptyLibraryAndNewerSchema) {
  auto empty = load_shelf(db_path(), {}, {}, std::nullopt);
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_TRUE(empty->empty());

  const auto newer = dir() / "newer.db";
  {
    auto s = core::store::Store::open(newer);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->db().execute_batch("PRAGMA user_version = 100000;"));
  }
  auto refused = load_shelf(newer, {}, {}, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "This library needs a newer Tolvar.");
  EXPECT_TRUE(shelf_song_fields(newer, {1}).empty());

  auto unreadable = load_shelf(dir() / "no-such-folder" / "library.db", {}, {}, std::nullopt);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text().starts_with("can't open " + (dir() / "no-such-folder").string()))
      << unreadable.error().text();
}

}  // namespace
}  // namespace tolvar::engine::library
