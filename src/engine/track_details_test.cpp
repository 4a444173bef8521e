#include "engine/track_details.h"

#include <gtest/gtest.h>

#include "core/store/sqlite.h"
#include "core/testing/store_fixture.h"

namespace tolvar::engine {
namespace {

using core::store::TrackField;

TEST(YearText, TheFirstOriginalDateWinsOverAnEarlierDate) {
  struct Case {
    std::vector<TrackField> fields;
    std::optional<std::string> year;
  };
  auto f = [](const char* field, const char* value) { return TrackField{"MusicBrainz", "release", field, value}; };
  const std::vector<Case> cases = {
      {{f("date", "2004-06-01"), f("date", "2003"), f("originaldate", "1999-03")}, "1999"},
      {{f("date", "2004-06-01"), f("date", "2003")}, "2004"},
      {{f("originaldate", "1999"), f("originaldate", "1980"), f("date", "2001")}, "1999"},
      {{f("genre", "rock"), f("date", "199")}, "199"},
      {{f("date", "٢٠٠٤-٠٦")}, "٢٠٠٤"},  // four characters, not four bytes
      {{f("originalyear", "1970"), f("label", "X")}, std::nullopt},
      {{}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(year_text(cases[i].fields), cases[i].year) << i;
}

class TrackDetailsTest : public ::tolvar::testing::StoreTest {};

TEST_F(TrackDetailsTest, RecordsInOrderOrTheFirstFailureForTheWholeList) {
  const auto a = add_track("/m/a.flac", "tagged");
  const auto b = add_track("/m/b.flac", "tagged");
  core::store::TrackIdentity id;
  id.mb_recording_id = "rec-a";
  id.title = "Song A";
  id.artist = "Band";
  ASSERT_TRUE(store().set_identity(a, id));
  ASSERT_TRUE(store().set_track_field(b, "title", std::string("Mine")));
  ASSERT_TRUE(store().db().execute(
      "INSERT INTO track_field (track_id, source, level, field, value) VALUES (?1, 'MusicBrainz', 'release', "
      "'date', '2011-02-03')",
      b));

  EXPECT_TRUE(collect_track_details(store(), {}).value().empty());

  const std::vector<std::int64_t> ids{b, a};
  auto records = collect_track_details(store(), ids);
  ASSERT_TRUE(records) << records.error().chain();
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].id, b);
  EXPECT_FALSE((*records)[0].identity);
  EXPECT_EQ((*records)[0].year, "2011");
  ASSERT_EQ((*records)[0].overrides.size(), 1u);
  EXPECT_EQ((*records)[0].overrides[0].value, "Mine");
  ASSERT_TRUE((*records)[1].identity);
  EXPECT_EQ((*records)[1].identity->mb_recording_id, "rec-a");
  ASSERT_TRUE((*records)[1].track);
  EXPECT_EQ((*records)[1].track->title, "Song A");

  const std::vector<std::int64_t> third_missing{a, b, 999};
  auto failed = collect_track_details(store(), third_missing);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(core::sql::QueryError::NoRows)) << failed.error().chain();
}

TEST_F(TrackDetailsTest, TheExistenceCheckWantsExactlyOneParameter) {
  const auto a = add_track("/m/a.flac", "tagged");
  auto one = store().db().prepare("SELECT path FROM tracks WHERE id = ?1");
  ASSERT_TRUE(one);
  EXPECT_TRUE(track_row_exists(*one, a));
  EXPECT_TRUE(track_row_exists(*one, a));  // the statement is used again
  auto none = track_row_exists(*one, a + 1);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(core::sql::QueryError::NoRows));
  auto two = store().db().prepare("SELECT path FROM tracks WHERE id = ?1 AND status = ?2");
  ASSERT_TRUE(two);
  auto wrong = track_row_exists(*two, a);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is(core::sql::QueryError::InvalidParameterCount));
}

}  // namespace
}  // namespace tolvar::engine
