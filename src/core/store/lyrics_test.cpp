#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/store/merge.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNow = 1'700'000'000;

std::vector<std::int64_t> ids_of(const std::vector<LyricsCandidate>& found) {
  std::vector<std::int64_t> ids;
  for (const auto& c : found) ids.push_back(c.id);
  return ids;
}

class LyricsStore : public testing::StoreTest {
 protected:
  LyricsStore() : use_(clock_) { at(kNow); }
  void at(std::int64_t seconds) { clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(seconds))); }

  // An identified song with a file here, unless told otherwise.
  std::int64_t song(const std::string& name, std::optional<std::string> recording = "rec",
                    const std::string& status = "tagged", double duration = 200) {
    const auto id = add_track("/m/" + name + ".flac", status);
    EXPECT_TRUE(store().db().execute(
        "UPDATE tracks SET mb_recording_id = ?2, duration_s = ?3, title = ?4, artist = 'Band', album = 'Album',"
        " title_original = 'orig ' || ?4 WHERE id = ?1",
        id, recording, duration, name));
    return id;
  }

  void lookup(std::int64_t id, const std::string& source, const std::string& status, std::int64_t when) {
    at(when);
    ASSERT_TRUE(store().put_lyrics_lookup(id, source, status));
    at(kNow);
  }

  std::vector<std::int64_t> to_fetch() { return ids_of(store().lyrics_to_fetch(kNow - 30 * kDay, 50).value()); }

  base::FakeClock clock_;
  base::ScopedClock use_;
};

TEST_F(LyricsStore, SettingTheSameLyricsWritesNothing) {
  const auto id = song("a");
  ASSERT_TRUE(store().db().execute_batch(
      "CREATE TEMP TABLE writes (n INTEGER);"
      "CREATE TEMP TRIGGER w1 AFTER INSERT ON lyrics BEGIN INSERT INTO writes VALUES (1); END;"
      "CREATE TEMP TRIGGER w2 AFTER UPDATE ON lyrics BEGIN INSERT INTO writes VALUES (1); END;"
      "CREATE TEMP TRIGGER w3 AFTER DELETE ON lyrics BEGIN INSERT INTO writes VALUES (1); END;"));
  ASSERT_TRUE(store().set_lyrics(id, "la la", false));
  const auto after_first = count("SELECT COUNT(*) FROM temp.writes");
  ASSERT_TRUE(store().set_lyrics(id, "la la", false));
  EXPECT_EQ(count("SELECT COUNT(*) FROM temp.writes"), after_first);

  ASSERT_TRUE(store().set_lyrics(id, "la la", true));
  EXPECT_GT(count("SELECT COUNT(*) FROM temp.writes"), after_first);
  EXPECT_EQ(store().lyrics(id).value(), (Lyrics{"la la", true}));
  EXPECT_EQ(store().lyrics(id + 100).value(), std::nullopt);
}

TEST_F(LyricsStore, OnlyIdentifiedLocalSongsWithALengthAreCandidates) {
  const auto ok = song("ok");
  const auto remote = song("remote", "rec", "remote");
  const auto unidentified = song("unidentified", std::nullopt);
  const auto no_length = song("no length", "rec", "tagged", 0);
  EXPECT_THAT(to_fetch(), ElementsAre(ok));
  for (auto id : {remote, unidentified, no_length}) EXPECT_EQ(store().lyrics_candidate(id).value(), std::nullopt);
  EXPECT_EQ(store().lyrics_candidate(ok).value(),
            (LyricsCandidate{ok, "Band", "ok", "Album", 200, "orig ok", std::nullopt}));
}

TEST_F(LyricsStore, CandidatesCarryTheNamesTheUserSees) {
  const auto plain = song("plain");
  const auto merged = song("merged");
  const auto renamed = song("renamed");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET album = 'Other' WHERE id IN (?1, ?2)", merged, renamed));
  ASSERT_TRUE(store().db().execute_batch("INSERT INTO album_merge VALUES ('band|other', 'x', 'Merged', NULL, NULL, 1)"));
  ASSERT_TRUE(refresh_flat(store()));
  ASSERT_TRUE(store().db().execute(
      "INSERT INTO field_override (track_id, field, value) VALUES (?1, 'album', 'Mine'), (?1, 'artist', 'Me'),"
      " (?1, 'title', 'My Title')",
      renamed));

  const auto found = store().lyrics_to_fetch(kNow, -1).value();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].album, "Album");
  EXPECT_EQ(found[1].album, "Merged");
  EXPECT_EQ(found[2], (LyricsCandidate{renamed, "Me", "My Title", "Mine", 200, "orig renamed", std::nullopt}));
  EXPECT_EQ(found[0].id, plain);
}

TEST_F(LyricsStore, NothingFoundIsAskedAgainAfterTheCutOff) {
  const auto never = song("never");
  const auto old_none = song("old none");
  const auto recent_none = song("recent none");
  const auto instrumental = song("instrumental");
  const auto found = song("found");
  const auto has_lyrics = song("has lyrics");
  lookup(old_none, "lrclib:checked", "none", kNow - 31 * kDay);
  lookup(recent_none, "lrclib:checked", "none", kNow - 29 * kDay);
  lookup(instrumental, "lrclib:checked", "instrumental", kNow - 365 * kDay);
  lookup(found, "lrclib:checked", "found", kNow - 365 * kDay);
  ASSERT_TRUE(store().set_lyrics(has_lyrics, "words", false));

  EXPECT_THAT(to_fetch(), ElementsAre(never, old_none));
  EXPECT_EQ(store().lyrics_found_source(found).value(), "lrclib:checked");
  EXPECT_EQ(store().lyrics_found_source(old_none).value(), std::nullopt);

  // Cleared, a song is looked up again.
  ASSERT_TRUE(store().set_lyrics(found, "words", false));
  ASSERT_TRUE(store().clear_lyrics(found));
  EXPECT_THAT(to_fetch(), ElementsAre(never, old_none, found));
  EXPECT_EQ(store().lyrics(found).value(), std::nullopt);
}

TEST_F(LyricsStore, FoundBySourceMatchesTheSourceLiterally) {
  const auto plain = song("plain");
  const auto quoted = song("quoted");
  const auto other = song("other");
  for (auto id : {plain, quoted, other}) ASSERT_TRUE(store().set_lyrics(id, "words", false));
  lookup(plain, "lrclib", "found", kNow);
  lookup(quoted, "it's", "found", kNow);
  lookup(other, "lrclib:picked", "found", kNow);

  EXPECT_THAT(ids_of(store().lyrics_found_by("lrclib", 50).value()), ElementsAre(plain));
  EXPECT_THAT(ids_of(store().lyrics_found_by("it's", 50).value()), ElementsAre(quoted));
  EXPECT_THAT(ids_of(store().lyrics_found_by("x' OR '1'='1", 50).value()), IsEmpty());
  // Without lyrics a source's find doesn't count.
  ASSERT_TRUE(store().db().execute("DELETE FROM lyrics WHERE track_id = ?1", plain));
  EXPECT_THAT(ids_of(store().lyrics_found_by("lrclib", 50).value()), IsEmpty());
}

TEST_F(LyricsStore, TheSidecarTextIsReplaced) {
  const auto id = song("a");
  EXPECT_EQ(store().lyrics_file(id).value(), std::nullopt);
  ASSERT_TRUE(store().set_lyrics_file(id, "one"));
  ASSERT_TRUE(store().set_lyrics_file(id, "two"));
  EXPECT_EQ(store().lyrics_file(id).value(), "two");
}

}  // namespace
}  // namespace tolvar::core::store
