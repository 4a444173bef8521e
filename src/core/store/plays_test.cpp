#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "base/clock.h"
#include "core/store/merge.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

class Plays : public testing::StoreTest {
 protected:
  Plays() : clock_(std::chrono::system_clock::time_point(1000s)), scoped_(clock_) {}

  std::int64_t track(std::optional<double> duration, const char* album = nullptr, const char* status = "tagged") {
    const auto id = add_track("/m/" + std::to_string(next_++) + ".flac", status);
    EXPECT_TRUE(store().db().execute("UPDATE tracks SET duration_s = ?2, artist = 'Band', album = ?3 WHERE id = ?1",
                                     id, duration, album ? std::optional<std::string>(album) : std::nullopt));
    return id;
  }

  std::string rating_row(const std::string& table, const std::string& key_column, const std::string& key) {
    return text(fmt::format("SELECT half || '@' || at FROM {} WHERE {} = '{}'", table, key_column, key));
  }

  base::FakeClock clock_;
  base::ScopedClock scoped_;
  int next_ = 0;
};

TEST_F(Plays, APlayCountsAfterThirtySecondsOrHalfAShortSong) {
  struct Case {
    std::optional<double> duration;
    double seconds;
    bool counts;
  };
  const Case cases[] = {
      {600, 29, false}, {600, 30, true},           // a long song: 30 s
      {40, 19.9, false}, {40, 20, true},           // shorter than a minute: half of it
      {std::nullopt, 29.9, false}, {std::nullopt, 30, true},  // unknown length: a minute
  };
  for (const auto& c : cases) {
    const auto id = track(c.duration);
    ASSERT_TRUE(store().record_play(id, 1, c.seconds));
    EXPECT_EQ(store().play_counts().value().contains(id), c.counts)
        << c.duration.value_or(-1) << " s song, " << c.seconds << " s played";
  }
}

TEST_F(Plays, CountsOnlyThePlaysLongEnough) {
  const auto loved = track(200);
  const auto skipped = track(200);
  for (double s : {200.0, 31.0, 45.0, 3.0}) ASSERT_TRUE(store().record_play(loved, 7, s));
  ASSERT_TRUE(store().record_play(skipped, 7, 5));
  ASSERT_TRUE(store().record_play(skipped, 8, 5));
  EXPECT_THAT(store().play_counts().value(), UnorderedElementsAre(Pair(loved, 3u)));
  EXPECT_EQ(count("SELECT count(*) FROM plays"), 6);  // every play is kept

  ASSERT_TRUE(store().db().execute_batch(
      "INSERT INTO popularity VALUES (1, 5000000000, 9, 1), (2, 0, 0, 1)"));
  EXPECT_THAT(store().popularity().value(), UnorderedElementsAre(Pair(loved, 5000000000), Pair(skipped, 0)));
}

TEST_F(Plays, ARatingChangesOnlyWhenItsValueDoes) {
  const auto id = track(100);
  struct Step {
    std::uint8_t half;
    std::string track_row, album_row;  // "half@at", or NULL when there is none
  };
  // Each step one second after the one before.
  const Step steps[] = {
      {7, "7@1000", "7@1000"},
      {7, "7@1000", "7@1000"},  // the same again: not even the time moves
      {4, "4@1002", "4@1002"},
      {12, "10@1003", "10@1003"},  // more than five stars is five
      {0, "NULL", "NULL"},
      {0, "NULL", "NULL"},  // clearing nothing is fine
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.half));
    ASSERT_TRUE(store().set_track_rating(id, s.half));
    ASSERT_TRUE(store().set_album_rating("album", s.half));
    EXPECT_EQ(rating_row("track_rating", "track_id", std::to_string(id)), s.track_row);
    EXPECT_EQ(rating_row("album_rating", "album_key", "album"), s.album_row);
    clock_.advance(1s);
  }
  EXPECT_EQ(store().track_rating(id).value(), std::nullopt);

  ASSERT_TRUE(store().set_track_rating(id, 3));
  const auto other = track(100);
  ASSERT_TRUE(store().set_track_rating(other, 10));
  EXPECT_EQ(store().track_rating(id).value(), 3);
  EXPECT_THAT(store().track_ratings().value(), UnorderedElementsAre(Pair(id, 3), Pair(other, 10)));

  // A value the rating type can't hold fails the read rather than wrapping.
  ASSERT_TRUE(store().db().execute("UPDATE track_rating SET half = 300 WHERE track_id = ?1", other));
  EXPECT_FALSE(store().track_ratings());
  EXPECT_FALSE(store().track_rating(other));
}

TEST_F(Plays, AnAlbumsRatingIsItsOwnOrItsTracksMean) {
  const auto a = track(100, "Four");
  const auto b = track(100, "Four", "missing");
  track(100, "Four", "remote");
  track(100, "Four");
  ASSERT_TRUE(store().set_track_rating(a, 6));
  ASSERT_TRUE(store().set_track_rating(b, 9));
  EXPECT_EQ(store().album_rating("band|four").value(), (AlbumRating{7.5f, 2, 4, std::nullopt}));

  ASSERT_TRUE(store().set_album_rating("band|four", 3));
  EXPECT_EQ(store().album_rating("band|four").value(), (AlbumRating{7.5f, 2, 4, 3}));

  // The tracks of an album merged into this one count too.
  const auto merged = track(100, "Bonus");
  ASSERT_TRUE(store().set_track_rating(merged, 1));
  ASSERT_TRUE(store().db().execute(
      "INSERT INTO album_merge VALUES ('band|bonus', 'band|four', 'Four', NULL, 'band|four', 1)"));
  ASSERT_TRUE(refresh_flat(store()));
  EXPECT_EQ(store().album_rating("band|four").value(), (AlbumRating{16.0f / 3, 3, 5, 3}));

  EXPECT_EQ(store().album_rating("nobody").value(), (AlbumRating{std::nullopt, 0, 0, std::nullopt}));
}

}  // namespace
}  // namespace tolvar::core::store
