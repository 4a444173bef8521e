#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

class TrackRows : public testing::StoreTest {
 protected:
  std::int64_t total_changes() { return sqlite3_total_changes64(store().db().raw()); }
};

TEST_F(TrackRows, RegisteringANewPathInsertsOnceThenWritesNothing) {
  auto first = store().register_file("/m/a.flac", 100, 5).value();
  EXPECT_TRUE(first.changed);
  EXPECT_EQ(text("SELECT status FROM tracks"), "new");

  const auto before = total_changes();
  auto second = store().register_file("/m/a.flac", 100, 5).value();
  EXPECT_EQ(second.track_id, first.track_id);
  EXPECT_FALSE(second.changed);
  EXPECT_EQ(total_changes(), before);
}

TEST_F(TrackRows, RegisteringAKnownPathFollowsTheStatusRules) {
  struct Case {
    const char* name;
    const char* status;
    const char* missing_was;  // nullptr for NULL
    std::int64_t size, mtime;  // registered; the row holds 100, 5
    bool changed;
    const char* status_after;
    bool vector_kept;
  };
  const Case cases[] = {
      {"unchanged tagged file", "tagged", nullptr, 100, 5, false, "tagged", true},
      {"missing file back unchanged", "missing", "tagged", 100, 5, false, "tagged", true},
      {"missing file back, nothing recorded", "missing", nullptr, 100, 5, false, "new", true},
      {"re-saved: same size, new mtime", "tagged", nullptr, 100, 6, true, "new", false},
      {"failed file changed", "error", nullptr, 99, 5, true, "new", false},
      {"missing file back changed", "missing", "identified", 100, 7, true, "new", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store().db().execute_batch("DELETE FROM tracks"));
    auto id = add_track("/m/a.flac", c.status, 100, 5);
    ASSERT_TRUE(store().db().execute("UPDATE tracks SET missing_was = ?2, error = 'boom' WHERE id = ?1", id,
                                     c.missing_was ? std::optional<std::string>(c.missing_was) : std::nullopt));
    ASSERT_TRUE(store().db().execute("INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (?1, 'm', 'p', x'00')", id));

    auto r = store().register_file("/m/a.flac", c.size, c.mtime).value();
    EXPECT_EQ(r.track_id, id);
    EXPECT_EQ(r.changed, c.changed);
    EXPECT_EQ(text("SELECT status FROM tracks"), c.status_after);
    EXPECT_EQ(text("SELECT missing_was FROM tracks"), "NULL");
    EXPECT_EQ(count("SELECT count(*) FROM audio_vec"), c.vector_kept ? 1 : 0);
    EXPECT_EQ(text("SELECT error FROM tracks"), c.changed ? "NULL" : "boom");
    EXPECT_EQ(count("SELECT size * 1000 + mtime FROM tracks"), c.size * 1000 + c.mtime);
  }
}

TEST_F(TrackRows, ListsAndLookups) {
  auto a = add_track("/m/A.flac", "tagged");
  auto b = add_track("/m/b.flac", "new");
  auto c = add_track("/m/c.flac", "tagged");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET mb_recording_id = 'rec-1' WHERE id = ?1", a));
  ASSERT_TRUE(store().set_status(b, TrackStatus::Missing));
  ASSERT_TRUE(store().set_status(999, TrackStatus::Tagged));  // no such row: not an error

  auto tagged = store().tracks_with_status(TrackStatus::Tagged).value();
  ASSERT_EQ(tagged.size(), 2u);
  EXPECT_EQ(tagged[0], (TrackFileRow{a, "/m/A.flac", 1, 1, "tagged"}));
  EXPECT_EQ(tagged[1].id, c);
  EXPECT_THAT(store().tracks_with_status(TrackStatus::Remote).value(), IsEmpty());

  auto index = store().file_index().value();
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(index.at("/m/b.flac"), (FileIndexEntry{1, 1, true}));
  EXPECT_FALSE(index.at("/m/A.flac").missing);

  EXPECT_EQ(store().recording_at_path("/m/A.flac").value(), "rec-1");
  EXPECT_EQ(store().recording_at_path("/m/a.flac").value(), std::nullopt);  // exact, letter case included
  EXPECT_EQ(store().recording_at_path("/m/c.flac").value(), std::nullopt);

  EXPECT_EQ(store().track_path(c).value(), "/m/c.flac");
  auto gone = store().track_path(12345);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(sql::QueryError::NoRows));
}

TEST_F(TrackRows, FileVersionIdsCarryTheTimeAndFreshRandomness) {
  auto id = add_track("/m/a.flac");
  auto v1 = store().new_file_ver(id).value();
  auto v2 = store().new_file_ver(id).value();
  EXPECT_THAT(v1, MatchesRegex("[0-9a-f]+-[0-9a-f]{12}"));
  EXPECT_NE(v1.substr(v1.find('-')), v2.substr(v2.find('-')));
  EXPECT_EQ(text("SELECT file_ver FROM tracks"), v2);
  EXPECT_EQ(text("SELECT file_ver_local FROM tracks"), v2);

  // The time part is the milliseconds now, in hex without leading zeros.
  const auto ms = std::stoll(v2.substr(0, v2.find('-')), nullptr, 16);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::llabs(now_ms - ms), 60000);
  EXPECT_NE(v2[0], '0');

  EXPECT_TRUE(store().new_file_ver(777));  // no row: an id all the same
}

TEST(TrackStatusText, RoundTrips) {
  for (auto s : {TrackStatus::New, TrackStatus::Embedded, TrackStatus::Identified, TrackStatus::Unidentified,
                 TrackStatus::Tagged, TrackStatus::Error, TrackStatus::Remote, TrackStatus::Missing}) {
    EXPECT_EQ(parse_status(status_text(s)), s);
  }
  EXPECT_EQ(status_text(TrackStatus::Unidentified), "unidentified");
  EXPECT_EQ(parse_status("Tagged"), std::nullopt);
}

}  // namespace
}  // namespace tolvar::core::store
