#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/store/store.h"
#include "core/store/user_fields.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

constexpr std::int64_t kNow = 1'700'000'000;

class StoredFieldsTest : public testing::StoreTest {
 protected:
  StoredFieldsTest() : clock_(std::chrono::system_clock::time_point(std::chrono::seconds(kNow))), scoped_(clock_) {
    track_ = add_track("/music/a.flac", "tagged");
  }

  // Runs one statement, with the track id as ?1 when it has one.
  void exec(const std::string& sql) {
    auto st = store().db().prepare(sql);
    ASSERT_TRUE(st) << st.error().chain();
    if (st->parameter_count() > 0) {
      ASSERT_TRUE(st->bind(1, track_));
    }
    auto r = st->run();
    ASSERT_TRUE(r) << r.error().chain();
  }

  bool set(std::string_view name, std::optional<std::string_view> value) {
    auto r = store().set_stored_field(track_, name, value);
    EXPECT_TRUE(r) << r.error().chain();
    return r.value_or(false);
  }

  std::vector<TrackField> shown() {
    auto r = store().shown_track_fields(track_);
    EXPECT_TRUE(r) << r.error().chain();
    return r.value_or(std::vector<TrackField>{});
  }

  base::FakeClock clock_;
  base::ScopedClock scoped_;
  std::int64_t track_ = 0;
};

TEST_F(StoredFieldsTest, ValuesAreKeptApartByNulAndRecorded) {
  EXPECT_TRUE(set("  mood ", "calm;;late night;"));
  EXPECT_THAT(*store().stored_fields(track_), ElementsAre(StoredField{"mood", "calm\0\0late night\0"s}));
  EXPECT_THAT(*store().field_overrides(track_), ElementsAre(FieldValue{"f:mood", "calm\0\0late night\0"s}));
  // Parts are neither trimmed nor dropped when empty.
  EXPECT_THAT(
      shown(),
      ElementsAre(TrackField{"You", "recording", "mood", "calm"}, TrackField{"You", "recording", "mood", ""},
                  TrackField{"You", "recording", "mood", "late night"}, TrackField{"You", "recording", "mood", ""}));

  // The same value again, and clearing a field never set, change nothing.
  EXPECT_FALSE(set("mood", "calm;;late night;"));
  EXPECT_FALSE(set("colour", std::nullopt));

  clock_.advance(std::chrono::seconds(3));
  EXPECT_TRUE(set("mood", " a "));
  EXPECT_TRUE(set("mood", std::nullopt));
  EXPECT_THAT(*store().stored_fields(track_), IsEmpty());
  EXPECT_THAT(edit_rows(),
              ElementsAre("f:mood|NULL|calm\0\0late night\0|1700000000"s, "f:mood|calm\0\0late night\0| a |1700000003"s,
                          "revert:f:mood| a |NULL|1700000003"));
}

TEST_F(StoredFieldsTest, NamesMustBeFreeOfTheEditableFields) {
  for (std::string_view name : {"", "   ", "year", " title ", "track_no"}) {
    auto r = store().set_stored_field(track_, name, "x");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(), "not a stored field: " + std::string(trim_white_space(name)));
  }
  // Names are case-sensitive: this is not the year.
  EXPECT_TRUE(set("Year", "x"));
  EXPECT_THAT(edit_rows(), ElementsAre("f:Year|NULL|x|1700000000"));
}

TEST_F(StoredFieldsTest, FailedWriteLeavesTheFieldAsItWas) {
  ASSERT_TRUE(set("mood", "calm"));
  ASSERT_TRUE(store().db().execute_batch(R"(
    CREATE TEMP TRIGGER refuse_edit BEFORE INSERT ON edits BEGIN SELECT RAISE(ABORT, 'refused'); END;
  )"));
  EXPECT_FALSE(store().set_stored_field(track_, "mood", "wild"));
  EXPECT_FALSE(store().set_stored_field(track_, "mood", std::nullopt));
  EXPECT_THAT(*store().stored_fields(track_), ElementsAre(StoredField{"mood", "calm"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM edits"), 1);
}

TEST_F(StoredFieldsTest, PinningIsRecordedEveryTime) {
  EXPECT_EQ(*store().field_pin_recording(track_), std::nullopt);
  ASSERT_TRUE(store().pin_recording(track_, "rec-1"));
  ASSERT_TRUE(store().pin_recording(track_, "rec-1"));
  ASSERT_TRUE(store().pin_recording(track_, "rec-2"));
  EXPECT_EQ(*store().field_pin_recording(track_), "rec-2");
  EXPECT_THAT(edit_rows(), ElementsAre("pin_recording|NULL|rec-1|1700000000", "pin_recording|rec-1|rec-1|1700000000",
                                       "pin_recording|rec-1|rec-2|1700000000"));
  // A pin is no stored field and shows in no field list.
  EXPECT_THAT(*store().stored_fields(track_), IsEmpty());
  EXPECT_THAT(shown(), IsEmpty());
}

TEST_F(StoredFieldsTest, ShownListLaysStoredOverFetchedFields) {
  ASSERT_TRUE(
      store().replace_track_fields(track_, std::nullopt,
                                   std::vector<TrackField>{{"MusicBrainz", "release", "date", "2001-05-02"},
                                                           {"MusicBrainz", "release", "originaldate", "1999"},
                                                           {"MusicBrainz", "recording", "label", "Warp"},
                                                           {"Discogs", "release", "label", "Warp Records"},
                                                           {"MusicBrainz", "recording", "isrc", "GBAAA0000001"}}));
  // Without user values the fetched list shows as it is.
  EXPECT_EQ(shown(), *store().track_fields(track_));

  exec("INSERT INTO field_override VALUES (?1, 'year', '1998')");
  // The label takes the level of the first fetched label in the list.
  ASSERT_TRUE(set("label", "Own;Other"));
  ASSERT_TRUE(set("mood", "calm"));
  EXPECT_THAT(
      shown(),
      ElementsAre(TrackField{"MusicBrainz", "recording", "isrc", "GBAAA0000001"},
                  TrackField{"You", "release", "date", "1998"}, TrackField{"You", "release", "label", "Own"},
                  TrackField{"You", "release", "label", "Other"}, TrackField{"You", "recording", "mood", "calm"}));
}

TEST(ApplyUserFields, OverlaysInTheirGivenOrder) {
  const std::vector<TrackField> fetched = {
      {"Discogs", "recording", "label", "A"},
      {"MusicBrainz", "release", "label", "B"},
      {"MusicBrainz", "release", "date", "2001"},
  };
  // No year, no stored fields: untouched.
  EXPECT_EQ(apply_user_fields(fetched, std::nullopt, {}), fetched);

  // A stored date after a user year takes the year's level and replaces it.
  const std::vector<StoredField> stored = {{"date", "1990-01-01"}, {"label", "C"}};
  EXPECT_THAT(
      apply_user_fields(fetched, "1995", stored),
      ElementsAre(TrackField{"You", "release", "date", "1990-01-01"}, TrackField{"You", "recording", "label", "C"}));
}

}  // namespace
}  // namespace tolvar::core::store
