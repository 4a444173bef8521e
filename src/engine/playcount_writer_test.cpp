#include "engine/playcount_writer.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "meta/organize/play_counts.h"

namespace tolvar::engine {
namespace {

class PlaycountWriter : public ::tolvar::testing::StoreTest {
 protected:
  ~PlaycountWriter() override {
    stop_playcount_writer();
    core::folders::detail::reset_folder_state_for_tests();
  }
};

TEST_F(PlaycountWriter, WantCountsLongEnoughPlaysAndTheLastfmCount) {
  const auto id = add_track("a.flac");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET duration_s = 40 WHERE id = ?1", id));
  for (double s : {10.0, 20.0, 25.0, 39.0}) {
    ASSERT_TRUE(store().db().execute("INSERT INTO plays (track_id, played_at, seconds) VALUES (?1, 1, ?2)", id, s));
  }
  EXPECT_EQ(playcount_want(store(), id).value(), 3);  // at least 20 s, half the song
  ASSERT_TRUE(store().db().execute("INSERT INTO track_field (track_id, source, level, field, value) VALUES (?1, "
                                   "'Last.fm', 'user', 'lastfm_userplaycount', '12')",
                                   id));
  EXPECT_EQ(playcount_want(store(), id).value(), 12);
  ASSERT_TRUE(playcount_forget(store(), id));
  EXPECT_EQ(count("SELECT count(*) FROM playcount_file"), 0);
}

TEST_F(PlaycountWriter, RequestsAndTheThreadWaitingOnTheClock) {
  const auto id = add_track((dir().path() / "gone.mp3").string());
  ASSERT_TRUE(store().db().execute("INSERT INTO plays (track_id, played_at, seconds) VALUES (?1, 1, 90)", id));
  const auto db = dir().path() / "library.db";
  core::folders::set_write_into_files(false);
  EXPECT_EQ(playcount_request(store(), db, id, true).value(), "off");
  core::folders::set_write_into_files(true);
  EXPECT_EQ(playcount_request(store(), db, id, false).value(), "not_allowed");

  base::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000)));
  base::ScopedClock scoped(clock);
  EXPECT_EQ(playcount_request(store(), db, id, true).value(), "queued");
  // One at a time.
  EXPECT_FALSE(start_playcount_writer(db));
  // Until the clock has moved 30 s nothing is tried (the file is missing,
  // so a try would stamp the row).
  EXPECT_EQ(count("SELECT count(*) FROM playcount_file WHERE written_at IS NOT NULL"), 0);
  clock.advance(std::chrono::seconds(30));
  join_playcount_writer();
  EXPECT_EQ(count("SELECT written_at FROM playcount_file"), 1'000'030);
  // A writer that is waiting stops at once when asked.
  ASSERT_TRUE(start_playcount_writer(db));
  stop_playcount_writer();
  EXPECT_TRUE(start_playcount_writer(db));
}

}  // namespace
}  // namespace tolvar::engine
