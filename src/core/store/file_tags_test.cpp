#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using std::chrono::seconds;

using KeyValue = std::pair<std::string, std::string>;
using KeyValueAt = std::tuple<std::string, std::string, std::int64_t>;

// A library with tracks 1 and 2 and a clock that reads 1000 s until moved.
class FileTagsTest : public testing::StoreTest {
 protected:
  FileTagsTest() {
    one_ = add_track("/m/1.flac");
    two_ = add_track("/m/2.flac");
  }

  void set_time(std::int64_t unix_seconds) {
    clock_.set_wall(std::chrono::system_clock::time_point{seconds(unix_seconds)});
  }

  // Makes inserting a row whose `column` holds `value` fail, as a full disk would.
  void fail_writes_of(const std::string& table, const std::string& column, const std::string& value) {
    ASSERT_TRUE(store().db().execute_batch(
        "CREATE TEMP TRIGGER fail_insert BEFORE INSERT ON " + table + " WHEN NEW." + column + " = '" + value +
        "' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }

  base::FakeClock clock_{std::chrono::system_clock::time_point{seconds(1000)}};
  base::ScopedClock scoped_clock_{clock_};
  std::int64_t one_ = 0;
  std::int64_t two_ = 0;
};

TEST_F(FileTagsTest, FileTagLifecycleKeepsATombstoneAndTouchesTimeOnlyOnChange) {
  struct Step {
    const char* what;
    bool clear;  // else put
    const char* key;
    const char* value;
    std::int64_t now;
    bool changed;
    std::vector<KeyValueAt> rows_after;
  };
  const Step steps[] = {
      {"new tag", false, "MOOD", "calm", 10, true, {{"MOOD", "calm", 10}}},
      {"same value again", false, "MOOD", "calm", 20, false, {{"MOOD", "calm", 10}}},
      {"a change of case is a change", false, "MOOD", "Calm", 30, true, {{"MOOD", "Calm", 30}}},
      {"keys match byte for byte", false, "mood", " x ", 40, true, {{"MOOD", "Calm", 30}, {"mood", " x ", 40}}},
      {"clear", true, "MOOD", nullptr, 50, true, {{"MOOD", "", 50}, {"mood", " x ", 40}}},
      {"clear a deleted tag", true, "MOOD", nullptr, 60, false, {{"MOOD", "", 50}, {"mood", " x ", 40}}},
      {"clear a key never there", true, "none", nullptr, 70, false, {{"MOOD", "", 50}, {"mood", " x ", 40}}},
      {"a deleted tag comes back", false, "MOOD", "calm", 80, true, {{"MOOD", "calm", 80}, {"mood", " x ", 40}}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    set_time(s.now);
    auto changed = s.clear ? store().clear_mutant_tag(one_, s.key) : store().put_mutant_tag(one_, s.key, s.value);
    ASSERT_TRUE(changed) << changed.error().chain();
    EXPECT_EQ(*changed, s.changed);
    EXPECT_EQ(store().mutant_tags_at(one_).value(), s.rows_after);
  }
  EXPECT_THAT(store().mutant_tags_at(two_).value(), IsEmpty());
}

TEST_F(FileTagsTest, PresentTagsLeaveOutDeletedOnesAndOtherTracks) {
  ASSERT_TRUE(store().put_mutant_tag(one_, "b", "2"));
  ASSERT_TRUE(store().put_mutant_tag(one_, "a", "1"));
  ASSERT_TRUE(store().put_mutant_tag(one_, "gone", "x"));
  ASSERT_TRUE(store().clear_mutant_tag(one_, "gone"));
  ASSERT_TRUE(store().put_mutant_tag(two_, "c", "3"));

  EXPECT_THAT(store().mutant_tags(one_).value(), ElementsAre(KeyValue{"a", "1"}, KeyValue{"b", "2"}));
  EXPECT_THAT(store().mutant_tags_at(one_).value(),
              ElementsAre(KeyValueAt{"a", "1", 1000}, KeyValueAt{"b", "2", 1000}, KeyValueAt{"gone", "", 1000}));
}

TEST_F(FileTagsTest, BatchOfTagsCountsEachChangeUnderOneTime) {
  ASSERT_TRUE(store().put_mutant_tag(one_, "kept", "same"));
  set_time(2000);
  const std::vector<KeyValue> batch = {{"new", "first"}, {"kept", "same"}, {"new", "second"}};
  auto changed = store().put_mutant_tags(one_, batch);
  ASSERT_TRUE(changed) << changed.error().chain();
  EXPECT_EQ(*changed, 2);
  EXPECT_THAT(store().mutant_tags_at(one_).value(),
              ElementsAre(KeyValueAt{"kept", "same", 1000}, KeyValueAt{"new", "second", 2000}));

  EXPECT_EQ(store().put_mutant_tags(one_, {}).value(), 0);
}

TEST_F(FileTagsTest, FailedBatchOfTagsLeavesNothingBehind) {
  ASSERT_TRUE(store().put_mutant_tag(one_, "a", "old"));
  fail_writes_of("mutant_tag", "key", "boom");
  const std::vector<KeyValue> batch = {{"a", "new"}, {"b", "x"}, {"boom", "x"}};
  EXPECT_FALSE(store().put_mutant_tags(one_, batch));
  EXPECT_FALSE(store().db().in_transaction());
  EXPECT_THAT(store().mutant_tags(one_).value(), ElementsAre(KeyValue{"a", "old"}));
}

TEST_F(FileTagsTest, VerdictsStoreTheSignAndKeepAClearedRow) {
  struct Step {
    std::int8_t given;
    std::int64_t now;
    bool changed;
    std::int64_t stored;
    std::int64_t at;
  };
  const Step steps[] = {
      {5, 10, true, 1, 10},       {1, 20, false, 1, 10},     {-3, 30, true, -1, 30},
      {-128, 40, false, -1, 30},  {0, 50, true, 0, 50},      {0, 60, false, 0, 50},
      {127, 70, true, 1, 70},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(::testing::Message() << "given " << int{s.given} << " at " << s.now);
    set_time(s.now);
    auto changed = store().put_tag_verdict(one_, "lastfm", "genre", "rock", s.given);
    ASSERT_TRUE(changed) << changed.error().chain();
    EXPECT_EQ(*changed, s.changed);
    EXPECT_EQ(count("SELECT count(*) FROM tag_verdict"), 1);
    EXPECT_EQ(count("SELECT verdict FROM tag_verdict"), s.stored);
    EXPECT_EQ(count("SELECT at FROM tag_verdict"), s.at);
  }
}

TEST_F(FileTagsTest, TrackVerdictsAreOrderedAndNeverIncludeClearedOnes) {
  ASSERT_TRUE(store().put_tag_verdict(one_, "mb", "genre", "rock", 1));
  ASSERT_TRUE(store().put_tag_verdict(one_, "lastfm", "mood", "calm", -1));
  ASSERT_TRUE(store().put_tag_verdict(one_, "lastfm", "genre", "pop", 1));
  ASSERT_TRUE(store().put_tag_verdict(one_, "lastfm", "genre", "jazz", 1));
  ASSERT_TRUE(store().put_tag_verdict(one_, "lastfm", "genre", "jazz", 0));
  ASSERT_TRUE(store().put_tag_verdict(two_, "lastfm", "genre", "pop", -1));

  EXPECT_THAT(store().track_tag_verdicts(one_).value(),
              ElementsAre(TagVerdict{one_, "lastfm", "genre", "pop", 1, 1000},
                          TagVerdict{one_, "lastfm", "mood", "calm", -1, 1000},
                          TagVerdict{one_, "mb", "genre", "rock", 1, 1000}));
  EXPECT_EQ(count("SELECT count(*) FROM tag_verdict WHERE verdict = 0"), 1);
}

TEST_F(FileTagsTest, SuggestionIsReplacedThenTakenOnce) {
  ASSERT_TRUE(store().put_tag_suggestion(one_, "genre", "Rock", "todo"));
  set_time(2000);
  ASSERT_TRUE(store().put_tag_suggestion(one_, "genre", "Jazz", "review"));
  ASSERT_TRUE(store().put_tag_suggestion(one_, "year", "1999", "todo"));

  EXPECT_THAT(store().tag_suggestions(one_).value(),
              ElementsAre(TagSuggestion{one_, "genre", "Jazz", "review", 2000},
                          TagSuggestion{one_, "year", "1999", "todo", 2000}));

  auto taken = store().take_tag_suggestions(one_, "genre");
  ASSERT_TRUE(taken) << taken.error().chain();
  EXPECT_EQ(*taken, (TagSuggestion{one_, "genre", "Jazz", "review", 2000}));
  EXPECT_THAT(store().tag_suggestions(one_).value(), ElementsAre(TagSuggestion{one_, "year", "1999", "todo", 2000}));

  auto again = store().take_tag_suggestions(one_, "genre");
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(*again, std::nullopt);
  EXPECT_FALSE(store().db().in_transaction());
}

TEST_F(FileTagsTest, SuggestionsOfEveryTrackAreGroupedByTrack) {
  ASSERT_TRUE(store().put_tag_suggestion(two_, "artist", "B", "s"));
  ASSERT_TRUE(store().put_tag_suggestion(one_, "year", "1", "s"));
  ASSERT_TRUE(store().put_tag_suggestion(two_, "album", "A", "s"));
  ASSERT_TRUE(store().put_tag_suggestion(one_, "genre", "G", "s"));

  std::vector<std::pair<std::int64_t, std::string>> seen;
  const auto all = store().tag_suggestions(std::nullopt).value();
  for (const auto& s : all) seen.emplace_back(s.track_id, s.field);
  EXPECT_THAT(seen, ElementsAre(std::pair{one_, std::string("genre")}, std::pair{one_, std::string("year")},
                                std::pair{two_, std::string("album")}, std::pair{two_, std::string("artist")}));
}

TEST_F(FileTagsTest, FailedTakeKeepsTheSuggestion) {
  ASSERT_TRUE(store().put_tag_suggestion(one_, "genre", "Rock", "todo"));
  ASSERT_TRUE(store().db().execute_batch(
      "CREATE TEMP TRIGGER fail_delete BEFORE DELETE ON tag_suggestion BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  EXPECT_FALSE(store().take_tag_suggestions(one_, "genre"));
  EXPECT_FALSE(store().db().in_transaction());
  EXPECT_EQ(count("SELECT count(*) FROM tag_suggestion"), 1);
}

TEST_F(FileTagsTest, ReleaseTracklistIsReplacedAsAWhole) {
  const std::vector<ReleaseTrack> first = {
      {1, 2, "rec-b", "B", 200000}, {1, 1, "rec-a", "A", std::nullopt}, {2, 1, "rec-c", "C", 300000}};
  ASSERT_TRUE(store().put_release_tracks("rel-1", first));
  ASSERT_TRUE(store().put_release_tracks("rel-2", std::vector<ReleaseTrack>{{1, 1, "rec-x", "X", 1}}));
  EXPECT_THAT(store().release_tracks("rel-1").value(),
              ElementsAre(ReleaseTrack{1, 1, "rec-a", "A", std::nullopt}, ReleaseTrack{1, 2, "rec-b", "B", 200000},
                          ReleaseTrack{2, 1, "rec-c", "C", 300000}));

  // Fewer tracks, one (disc, pos) twice: the later one stays, nothing old does.
  const std::vector<ReleaseTrack> second = {{1, 1, "rec-a", "A", 1}, {1, 1, "rec-a2", "A2", 2}};
  ASSERT_TRUE(store().put_release_tracks("rel-1", second));
  EXPECT_THAT(store().release_tracks("rel-1").value(), ElementsAre(ReleaseTrack{1, 1, "rec-a2", "A2", 2}));
  EXPECT_THAT(store().release_tracks("rel-2").value(), ElementsAre(ReleaseTrack{1, 1, "rec-x", "X", 1}));
  EXPECT_THAT(store().release_tracks("rel-none").value(), IsEmpty());
}

TEST_F(FileTagsTest, FailedTracklistWriteKeepsTheOldList) {
  ASSERT_TRUE(store().put_release_tracks("rel-1", std::vector<ReleaseTrack>{{1, 1, "rec-a", "A", 1}}));
  fail_writes_of("release_track", "recording_id", "boom");
  EXPECT_FALSE(store().put_release_tracks("rel-1", std::vector<ReleaseTrack>{{1, 1, "rec-b", "B", 1},
                                                                             {1, 2, "boom", "X", 1}}));
  EXPECT_FALSE(store().db().in_transaction());
  EXPECT_THAT(store().release_tracks("rel-1").value(), ElementsAre(ReleaseTrack{1, 1, "rec-a", "A", 1}));
}

}  // namespace
}  // namespace tolvar::core::store
