#include "engine/tags/undo_edit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/store_fixture.h"

namespace tolvar::engine::tags {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(FieldValueAndSource, YouFirstThenTheFirstSourceThenTheFile) {
  EXPECT_EQ(field_value_and_source({{"MusicBrainz", " A "}, {"You", "B"}, {"You", ""}, {"You", "C"}}, {}, "label"),
            (SourcedValue{"You", "B; C"}));
  EXPECT_EQ(field_value_and_source({{"Discogs", "D"}, {"MusicBrainz", "M"}}, {}, "label"), (SourcedValue{"Discogs", "D"}));
  EXPECT_EQ(field_value_and_source({}, {{"\xc2\xa9" "cmt", "Nice"}}, "comment"), (SourcedValue{"File", "Nice"}));
  EXPECT_EQ(field_value_and_source({}, {{"LABEL", "L"}}, "label"), (SourcedValue{"File", "L"}));
  EXPECT_EQ(field_value_and_source({}, {}, "label"), SourcedValue{});
}

class UndoEditTest : public tolvar::testing::StoreTest {};

TEST_F(UndoEditTest, PutsBackWhatTheSaveChanges) {
  const auto id = add_track("/m/a.flac", "tagged");
  core::store::FieldEdit had;
  had.title = "Own";
  had.add_at = {{"genre", "recording", "Jazz"}};
  ASSERT_TRUE(store().edit_fields(id, had));
  ASSERT_TRUE(store().set_stored_field(id, "composer", "A;B"));
  ASSERT_TRUE(store().db().execute("INSERT INTO field_override (track_id, field, value) VALUES (?1, 'track_no', '12a')", id));

  TagEdit save;
  save.tracks = {id};
  save.fields.title = "New";
  save.fields.track_no = 3;
  save.fields.add_at = {{"genre", "recording", "Jazz"}, {"genre", "recording", "Soul"}};  // Jazz is shown already
  save.fields.remove_at = {{"genre", "recording", "Jazz"}};
  save.fields.remove = {{"MusicBrainz", "genre", "Pop"}};  // not shown: nothing to show again
  save.field_sets = {{"composer", id, "C"}, {"label", id, "X"}};
  save.write_files = true;

  const auto undo = undo_edit_from(store(), save).value();
  EXPECT_THAT(undo.tracks, ElementsAre(id));
  EXPECT_TRUE(undo.write_files);
  EXPECT_THAT(undo.reverts, ElementsAre("title", "track_no"));
  ASSERT_EQ(undo.per_track.size(), 1u);
  const auto& back = undo.per_track[0].second;
  EXPECT_EQ(back.title, "Own");
  EXPECT_EQ(back.track_no, std::nullopt);  // "12a" is no number
  EXPECT_THAT(back.remove_at, ElementsAre(core::store::LevelTag{"genre", "recording", "Soul"}));
  EXPECT_THAT(back.add_at, ElementsAre(core::store::LevelTag{"genre", "recording", "Jazz"}));
  EXPECT_THAT(undo.unhide, IsEmpty());
  ASSERT_EQ(undo.field_sets.size(), 2u);
  EXPECT_EQ(undo.field_sets[0].value, "A; B");  // NUL-separated values come back joined
  EXPECT_EQ(undo.field_sets[1].value, std::nullopt);

  // A field the save empties, on a song without a value of its own, gets back
  // what it showed.
  ASSERT_TRUE(store().db().execute(
      "INSERT INTO track_field (track_id, source, level, field, value) VALUES (?1, 'MusicBrainz', 'recording', 'label', 'Lbl')",
      id));
  TagEdit empties;
  empties.tracks = {id};
  empties.field_sets = {{"label", id, " "}};
  EXPECT_EQ(undo_edit_from(store(), empties).value().field_sets[0].value, "Lbl");
  EXPECT_EQ(undo_record_for(dir().path() / "missing" / "x.db", save), std::nullopt);
}

}  // namespace
}  // namespace tolvar::engine::tags
