#include "core/store/identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/merge.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(ParseTrackNo, SignAndDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {{"7", 7},          {"+7", 7},           {"-3", -3},         {"", std::nullopt},
                        {" 7", std::nullopt}, {"7a", std::nullopt}, {"seven", std::nullopt}, {"+-3", std::nullopt},
                        {"99999999999999999999", std::nullopt}, {"-", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_track_no(c.text), c.value) << c.text;
}

class Identity : public testing::StoreTest {
 protected:
  std::int64_t identified(const std::string& path, const std::string& status = "identified") {
    auto id = add_track(path, status);
    TrackIdentity i;
    i.mb_recording_id = "rec-" + path;
    i.title = "Song";
    i.artist = "Band";
    i.album = "Album";
    i.album_artist = "Band";
    i.track_no = 3;
    i.mb_release_id = "rel";
    EXPECT_TRUE(store().set_identity(id, i));
    EXPECT_TRUE(store().set_status(id, *parse_status(status)));
    return id;
  }
  void override_field(std::int64_t id, const std::string& field, const std::string& value) {
    ASSERT_TRUE(store().db().execute("INSERT OR REPLACE INTO field_override VALUES (?1, ?2, ?3)", id, field, value));
  }
};

TEST_F(Identity, TheShownRecordLaysOverridesOverMergesOverStoredValues) {
  auto id = identified("/m/a.flac");
  auto plain = store().track(id).value();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->album, "Album");
  EXPECT_EQ(store().track_identity(id).value(), plain);

  ASSERT_TRUE(store().db().execute(
      "INSERT INTO album_merge VALUES ('band|album', 'band|other', 'Merged', NULL, NULL, 1)"));
  ASSERT_TRUE(refresh_flat(store()));
  auto merged = store().track(id).value();
  EXPECT_EQ(merged->album, "Merged");
  EXPECT_EQ(merged->album_source, "You");
  EXPECT_EQ(merged->album_artist, "Band");  // the merge row has none: the track's own

  override_field(id, "album", "Mine");
  override_field(id, "album_artist", "Someone");
  override_field(id, "track_no", "+7");
  override_field(id, "year", "1999");
  auto shown = store().track(id).value();
  EXPECT_EQ(shown->album, "Mine");
  EXPECT_EQ(shown->album_artist, "Someone");
  EXPECT_EQ(shown->artist_source, std::nullopt);  // an album artist override names no source
  EXPECT_EQ(shown->track_no, 7);
  EXPECT_EQ(identity_from_overrides(store(), id).value(), std::nullopt);  // it has an identity
}

TEST_F(Identity, OverridesAloneMakeARecordOnlyWithATitleAndAnArtist) {
  auto id = add_track("/m/x.flac");
  EXPECT_EQ(store().track(id).value(), std::nullopt);
  override_field(id, "title", "Song");
  override_field(id, "artist", " \u3000");
  EXPECT_EQ(identity_from_overrides(store(), id).value(), std::nullopt);
  override_field(id, "artist", "Band");
  auto own = identity_from_overrides(store(), id).value();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->mb_recording_id, "");
  EXPECT_EQ(own->title_source, "You");
  EXPECT_EQ(own->album, std::nullopt);
}

TEST_F(Identity, NamesChangeWithoutLosingNumbersOrReleases) {
  auto id = identified("/m/a.flac");
  TrackIdentity names;
  names.title = "New";
  names.artist = "Band";
  ASSERT_TRUE(store().set_track_names(id, names));
  auto stored = store().track_identity(id).value();
  EXPECT_EQ(stored->title, "New");
  EXPECT_EQ(stored->track_no, 3);
  EXPECT_EQ(stored->mb_release_id, "rel");
  EXPECT_EQ(stored->album, std::nullopt);
  EXPECT_EQ(stored->mb_recording_id, "rec-/m/a.flac");
  EXPECT_EQ(text("SELECT status FROM tracks"), "identified");

  ASSERT_TRUE(store().set_release(id, "rel2", std::nullopt));
  ASSERT_TRUE(store().set_needs_review(id, "partial-data"));
  EXPECT_EQ(text("SELECT mb_release_id || coalesce(mb_release_group_id, '-') || needs_review FROM tracks"),
            "rel2-partial-data");
  ASSERT_TRUE(store().set_needs_review(id, std::nullopt));
  EXPECT_EQ(text("SELECT needs_review FROM tracks"), "NULL");
}

TEST_F(Identity, ResetPutsTracksBackIntoTheQueue) {
  auto kept = identified("/m/kept.flac", "tagged");
  auto other_model = identified("/m/other.flac", "tagged");
  auto remote = identified("tolvar-remote:x", "remote");
  for (auto id : {kept, other_model}) {
    ASSERT_TRUE(store().db().execute("UPDATE tracks SET fingerprint = 'fp', error = 'e' WHERE id = ?1", id));
    ASSERT_TRUE(store().db().execute("INSERT INTO popularity VALUES (?1, 1, 1, 1)", id));
  }
  ASSERT_TRUE(store().db().execute("INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (?1, 'm', 'p', x'00')", kept));
  ASSERT_TRUE(store().db().execute("INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (?1, 'old', 'p', x'00')", other_model));

  const std::int64_t first[] = {999, remote, other_model};
  EXPECT_EQ(store().reset_track(first, "m", "p").value(), (ResetCounts{1, 2}));
  EXPECT_EQ(text("SELECT status || coalesce(error, '') FROM tracks WHERE id = " + std::to_string(other_model)), "new");
  EXPECT_EQ(count("SELECT count(*) FROM audio_vec WHERE track_id = " + std::to_string(other_model)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM popularity WHERE track_id = " + std::to_string(other_model)), 0);

  const std::int64_t second[] = {kept};
  EXPECT_EQ(store().reset_track(second, "m", "p").value(), (ResetCounts{1, 0}));
  EXPECT_EQ(text("SELECT status FROM tracks WHERE id = " + std::to_string(kept)), "embedded");
  EXPECT_EQ(count("SELECT count(*) FROM audio_vec WHERE track_id = " + std::to_string(kept)), 1);
  EXPECT_EQ(text("SELECT status FROM tracks WHERE id = " + std::to_string(remote)), "remote");
}

TEST_F(Identity, LookupsForFilingAndIdentification) {
  auto a = identified("/lib/A/a.flac");
  auto b = add_track("/lib/A/b.flac", "tagged");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET mb_recording_id = 'rec-/lib/A/a.flac' WHERE id = ?1", b));
  auto r = add_track("tolvar-remote:/lib/A/c", "remote");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET mb_recording_id = 'rec-/lib/A/a.flac' WHERE id = ?1", r));
  auto elsewhere = add_track("/in/d.flac", "tagged");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET mb_recording_id = 'rec-/lib/A/a.flac' WHERE id = ?1", elsewhere));

  EXPECT_THAT(store().same_recording_under("rec-/lib/A/a.flac", a, "/lib").value(), ElementsAre(Pair(b, "/lib/A/b.flac")));
  auto under = store().identified_under("/LIB", b).value();
  ASSERT_EQ(under.size(), 1u);
  EXPECT_EQ(under[0].first, a);

  ASSERT_TRUE(store().db().execute("UPDATE tracks SET status = 'embedded', fingerprint = 'fp', duration_s = 12.5 WHERE id = ?1", b));
  auto queue = store().to_identify().value();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].duration_s, 12.5);
  EXPECT_EQ(store().album_rows().value().size(), 3u);  // the remote copy is left out
}

}  // namespace
}  // namespace tolvar::core::store
