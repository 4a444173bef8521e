#include "core/layout/star_names.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/store/merge.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::layout {
namespace {

class StarNamesTest : public testing::StoreTest {
 protected:
  void tag(std::int64_t id, const std::string& key, const std::string& value) {
    ASSERT_TRUE(store().db().execute("INSERT INTO mutant_tag VALUES (?1, ?2, ?3, 1)", id, key, value));
  }
  void identify(std::int64_t id, const std::string& artist, std::optional<std::string> album) {
    ASSERT_TRUE(store().db().execute(
        "UPDATE tracks SET mb_recording_id = 'rec', title = 'T', artist = ?2, album = ?3 WHERE id = ?1", id, artist,
        album));
  }
  // Both forms must agree; answers the direct one.
  StarLabels labels(std::int64_t id) {
    const std::string path = *store().track_path(id);
    auto direct = song_labels(store(), id, path);
    EXPECT_TRUE(direct) << direct.error().chain();
    auto snap = StarLabelSnapshot::read(store());
    EXPECT_TRUE(snap) << snap.error().chain();
    if (!direct || !snap) return {};
    EXPECT_EQ(snap->labels(id, path), *direct) << "track " << id;
    EXPECT_EQ(snap->all_labels().at(id), *direct) << "track " << id;
    return *direct;
  }
};

TEST(TagValue, FirstQualifyingRowDecides) {
  const std::string_view keys[] = {"ARTIST", "TPE1"};
  struct Case {
    std::vector<TagRow> rows;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{{"artist", " Low ", 1}}, "Low"},                                    // any case, trimmed
      {{{"ARTIST", "   ", 1}, {"TPE1", "Later", 1}}, "Later"},              // blank doesn't count
      {{{"ARTIST", std::string("  \0more", 7), 1}, {"TPE1", "Later", 1}}, ""},  // NUL first: empty, no later row
      {{{"ARTIST", std::string("A\0B", 3), 1}}, "A"},
      {{{"TITLE", "x", 1}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_value(c.rows, keys), c.want);
}

TEST_F(StarNamesTest, NamesFromTagsFoldersAndIdentity) {
  const auto both = add_track("/m/Folder/Sub/a.flac");
  tag(both, "ALBUM ARTIST", "The Band");
  tag(both, "ARTIST", "Singer");
  tag(both, "ALBUM", "Record");
  EXPECT_EQ(labels(both), (StarLabels{"Singer", "The Band/Record"}));

  const auto bare = add_track("/m/Band/Record/01 Song.flac");
  EXPECT_EQ(labels(bare), (StarLabels{"", "Band/Record"}));

  const auto shallow = add_track("/Record/a.flac");  // no grandparent folder
  EXPECT_EQ(labels(shallow), (StarLabels{"", "/Record"}));

  const auto lower = add_track("/m/x/y/b.flac");
  tag(lower, "artist", "low");
  EXPECT_EQ(labels(lower), (StarLabels{"low", "low/y"}));

  const auto ident = add_track("/m/x/y/c.flac");
  identify(ident, "Known", std::nullopt);
  EXPECT_EQ(labels(ident), (StarLabels{"Known", "Known/"}));

  const auto renamed = add_track("/m/x/y/d.flac");
  identify(renamed, "Known", "Old");
  ASSERT_TRUE(store().db().execute("INSERT INTO field_override VALUES (?1, 'album', 'New')", renamed));
  EXPECT_EQ(labels(renamed), (StarLabels{"Known", "Known/New"}));

  const auto merged = add_track("/m/x/y/e.flac");
  identify(merged, "Known", "Part 1");
  ASSERT_TRUE(store().db().execute(
      "INSERT INTO album_merge VALUES (?1, 'known|whole', 'Whole', NULL, NULL, 1)",
      store::text_key(std::nullopt, std::string("Known"), "Part 1")));
  ASSERT_TRUE(store::refresh_flat(store()));
  EXPECT_EQ(labels(merged), (StarLabels{"Known", "Known/Whole"}));

  // No identity, but the user named the title and artist.
  const auto own = add_track("/m/x/y/f.flac");
  tag(own, "ARTIST", "Tagged");
  ASSERT_TRUE(store().db().execute(
      "INSERT INTO field_override VALUES (?1, 'title', 'T'), (?1, 'artist', 'Mine'), (?1, 'album', 'Ours')", own));
  EXPECT_EQ(labels(own), (StarLabels{"Mine", "Mine/Ours"}));
}

TEST_F(StarNamesTest, TitlesAndWholeNamesAgreeBetweenTheStoreAndTheSnapshot) {
  struct Case {
    const char* what;
    std::string path;
    std::function<void(std::int64_t)> setup;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"identity", "/m/a/b/01 x.flac", [&](std::int64_t id) { identify(id, "A", "B"); }, "T"},
      {"title override, used as stored", "/m/a/c/01 x.flac",
       [&](std::int64_t id) {
         tag(id, "TITLE", "Tagged");
         ASSERT_TRUE(store().db().execute("INSERT INTO field_override VALUES (?1, 'title', ' Mine ')", id));
       },
       " Mine "},
      {"title tag in any case", "/m/a/d/01 x.flac", [&](std::int64_t id) { tag(id, "tit2", " Tagged "); }, "Tagged"},
      {"from the file name", "/m/a/b/1-05 Song.mp3", [](std::int64_t) {}, "Song"},
      {"the stem when nothing else is left", "/m/a/b/05.mp3", [](std::int64_t) {}, "05"},
  };
  for (const auto& c : cases) {
    const auto id = add_track(c.path);
    c.setup(id);
    auto direct = star_name(store(), id);
    ASSERT_TRUE(direct) << direct.error().chain();
    EXPECT_EQ(direct->title, c.title) << c.what;
    EXPECT_EQ(direct->path, c.path);
    auto snap = StarLabelSnapshot::read(store());
    ASSERT_TRUE(snap);
    auto named = snap->name(id);
    ASSERT_TRUE(named) << named.error().chain();
    EXPECT_EQ(*named, *direct) << c.what;
  }
  auto snap = StarLabelSnapshot::read(store());
  ASSERT_TRUE(snap);
  auto missing = snap->name(9999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no track 9999");
}

}  // namespace
}  // namespace tolvar::core::layout
