#include "core/store/few_picks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/folders/folder_state.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

std::vector<std::string> tag_rows(Store& s, std::int64_t id) {
  std::vector<std::string> out;
  auto found = s.visible_text_tags(id);
  const auto& tags = found.value();
  for (const auto& t : tags) out.push_back(t.source + '|' + t.kind + '|' + t.name);
  std::ranges::sort(out);
  return out;
}

class FewPicks : public testing::StoreTest {
 protected:
  std::int64_t song(const std::string& path, std::optional<std::string> recording = std::nullopt,
                    std::optional<std::string> album = std::nullopt) {
    const auto id = add_track(path, "tagged");
    EXPECT_TRUE(store().db().execute("UPDATE tracks SET mb_recording_id = ?2, album = ?3, artist = 'Band' WHERE id = ?1",
                                     id, recording, album));
    return id;
  }
  void tag(std::int64_t id, const std::string& source, const std::string& kind = "genre",
           const std::string& level = "recording") {
    ASSERT_TRUE(store().db().execute("INSERT INTO text_tag VALUES (?1, ?2, ?3, ?4, 'x', 1)", id, source, kind, level));
  }
  // A re-tag: the fetched tags are replaced as a whole.
  void retag(std::int64_t id) {
    const std::vector<TextTag> fetched{{"MusicBrainz", "genre", "recording", "rock", 1}};
    ASSERT_TRUE(store().replace_text_tags(id, std::nullopt, fetched));
  }
};

TEST_F(FewPicks, APickSurvivesReTagsUntilTheSongIsIdentifiedAsAnother) {
  const auto id = song("/m/a.flac");
  const std::vector<PickTag> tags{{"Discogs", "style", "release-group", "shoegaze", 0.5}};
  const std::vector<PickField> fields{{"Discogs", "release", "label", "4AD"}};
  ASSERT_TRUE(store().put_few_pick(id, tags, fields));
  EXPECT_EQ(text("SELECT mb_recording_id FROM few_pick_tag"), "");
  EXPECT_THAT(tag_rows(store(), id), ElementsAre("Discogs|style|shoegaze"));
  EXPECT_EQ(count("SELECT source_count FROM tracks"), 1);

  retag(id);
  EXPECT_THAT(tag_rows(store(), id), ElementsAre("MusicBrainz|genre|rock"));
  ASSERT_TRUE(store().db().execute_batch("UPDATE tracks SET text_dirty = 0"));
  EXPECT_EQ(store().few_pick(id), 2);
  EXPECT_THAT(tag_rows(store(), id), ElementsAre("Discogs|style|shoegaze", "MusicBrainz|genre|rock"));
  EXPECT_EQ(count("SELECT source_count FROM tracks"), 2);
  EXPECT_EQ(count("SELECT text_dirty FROM tracks"), 1);

  // Identified now: the pick was made for no recording and goes.
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET mb_recording_id = 'rec-1' WHERE id = ?1", id));
  retag(id);
  EXPECT_EQ(store().few_pick(id), 0);
  EXPECT_THAT(tag_rows(store(), id), ElementsAre("MusicBrainz|genre|rock"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM few_pick_tag") + count("SELECT COUNT(*) FROM few_pick_field"), 0);
}

TEST_F(FewPicks, FieldValuesAreAddedOnceAndNumberedInOrder) {
  const auto id = song("/m/a.flac", "rec-1");
  const std::vector<PickField> first{{"Discogs", "release", "label", "4AD"}};
  const std::vector<PickField> second{{"Discogs", "release", "label", "Beggars"}};
  ASSERT_TRUE(store().put_few_pick(id, {}, first));
  ASSERT_TRUE(store().put_few_pick(id, {}, first));
  ASSERT_TRUE(store().put_few_pick(id, {}, second));
  ASSERT_TRUE(store().few_pick(id));
  EXPECT_EQ(text("SELECT group_concat(value || ':' || ord, ' ') FROM (SELECT * FROM track_field ORDER BY ord)"),
            "4AD:0 Beggars:1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM few_pick_field"), 2);
}

TEST_F(FewPicks, ThePicksOwnTagsAreRefusedAndNothingIsKept) {
  const auto id = song("/m/a.flac", "rec-1");
  const std::vector<PickTag> tags{{"Discogs", "style", "recording", "a", 1}, {"You", "genre", "recording", "b", 1}};
  const auto r = store().put_few_pick(id, tags, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "fetched tags can't be \"You\"");
  EXPECT_FALSE(store().apply_few_pick(id, tags, {}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM text_tag") + count("SELECT COUNT(*) FROM few_pick_tag"), 0);

  EXPECT_FALSE(store().put_few_pick(999, {}, {}));  // no such track
}

TEST_F(FewPicks, WithoutPicksNothingIsPutBack) {
  const auto id = song("/m/a.flac", "rec-1");
  ASSERT_TRUE(store().db().execute_batch("UPDATE tracks SET text_dirty = 0"));
  EXPECT_EQ(store().few_pick(id), 0);
  EXPECT_EQ(count("SELECT text_dirty FROM tracks"), 0);
}

TEST_F(FewPicks, FetchedSourcesOfTracksAreListedOnceInByteOrder) {
  const auto a = song("/m/a.flac");
  const auto b = song("/m/b.flac");
  tag(a, "Last.fm");
  tag(a, "Discogs", "style", "release-group");
  tag(b, "Last.fm");
  tag(b, "You");
  tag(b, "AcoustID", "credit");
  tag(b, "MusicBrainz", "title");
  tag(b, "Wikidata", "genre", "artist");
  EXPECT_THAT(store().fetched_tag_sources(std::vector<std::int64_t>{b, a}).value(), ElementsAre("Discogs", "Last.fm"));
  EXPECT_THAT(store().fetched_tag_sources({}).value(), IsEmpty());
}

TEST_F(FewPicks, AlbumsWithFewSourcesFewestFirstOwnTagsAndHandsOffAside) {
  const auto none1 = song("/m/n1.flac", "r", "Zed");
  const auto none2 = song("/m/n2.flac", "r", "Zed");
  song("/m/n3.flac", std::nullopt, "Zed");  // not identified: not listed among the tracks
  const auto one = song("/m/o.flac", "r", "Alpha");
  tag(one, "Last.fm");
  tag(one, "Discogs", "credit");
  const auto two = song("/m/t.flac", "r", "Two");
  tag(two, "Last.fm");
  tag(two, "Discogs");
  const auto own = song("/m/own.flac", "r", "Own");
  tag(own, "You", "genre");
  const auto own_title = song("/m/title.flac", "r", "Titled");
  tag(own_title, "You", "title");
  song("/m/single.flac", "r");  // no album

  auto albums = album_genre_sources(store()).value();
  ASSERT_EQ(albums.size(), 3u);
  EXPECT_EQ(albums[0].album, "Titled");
  EXPECT_EQ(albums[0].sources, 0);
  EXPECT_EQ(albums[1].album, "Zed");
  EXPECT_EQ(albums[1].artist, "Band");
  EXPECT_THAT(albums[1].track_ids, UnorderedElementsAre(none1, none2));
  EXPECT_EQ(albums[2], (FewSourcesAlbum{"Alpha", "Band", 1, {one}}));

  folders::set_hands_off(true, dir().path());
  EXPECT_THAT(album_genre_sources(store()).value(), IsEmpty());
  folders::detail::reset_folder_state_for_tests();
}

}  // namespace
}  // namespace tolvar::core::store
