// A tag form saved and undone through the engine as it starts: the real
// store-edit thread, on a real library file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/store.h"
#include "engine/engine_test_support.h"
#include "engine/inbox/edit_songs.h"
#include "engine/song_tags.h"
#include "engine/tags/form.h"

namespace tolvar::engine::tags {
namespace {

using testing_support::EngineFixture;

class FormSaveTest : public EngineFixture {
 protected:
  std::int64_t song(core::store::Store& store, const std::string& title, std::int64_t no) {
    EXPECT_TRUE(store.db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, 1, 1, 'tagged')",
                                   "/m/" + title + ".flac"));
    const auto id = store.db().last_insert_rowid();
    core::store::TrackIdentity t;
    t.mb_recording_id = "rec-" + title;
    t.title = title;
    t.artist = "Band";
    t.album = "Record";
    t.album_artist = "Band";
    t.track_no = no;
    EXPECT_TRUE(store.set_identity(id, t));
    return id;
  }

  // The library's state of a song that a save may touch, as one text.
  std::string state_of(core::store::Store& store, std::int64_t id) {
    std::string out;
    const auto overrides = store.field_overrides(id).value();
    const auto tags = store.visible_text_tags(id).value();
    for (const auto& o : overrides) out += o.field + "=" + o.value + "|";
    for (const auto& t : tags) out += t.source + "/" + t.kind + "/" + t.level + "/" + t.name + "|";
    return out;
  }

  // Sends what the form queued and hands the job's answer back to it.
  SaveOutcome answer(TagForm& form) {
    settle_edit();
    for (auto& e : events_now()) {
      if (auto* s = e.get<EngineEvent::SaveStatus>()) return form.save_result(s->failed, s->text);
    }
    ADD_FAILURE() << "no save status came";
    return {};
  }
};

TEST_F(FormSaveTest, ASaveAndItsUndoPutTheLibraryBackExactly) {
  Engine engine = engine_start("9.9.9", storage_);
  ASSERT_TRUE(next_event().get<EngineEvent::Galaxy>());
  auto store = core::store::Store::open(storage_.db);
  ASSERT_TRUE(store) << store.error().chain();
  const auto a = song(*store, "One", 1);
  const auto b = song(*store, "Two", 2);
  // What the user had already: an own title on one song, an own genre on both.
  core::store::FieldEdit before;
  before.title = "One (own)";
  before.add_at = {{"genre", "recording", "Jazz"}};
  ASSERT_TRUE(store->edit_fields(a, before));
  core::store::FieldEdit jazz;
  jazz.add_at = {{"genre", "recording", "Jazz"}};
  ASSERT_TRUE(store->edit_fields(b, jazz));
  const std::string was_a = state_of(*store, a);
  const std::string was_b = state_of(*store, b);

  // Open the form as the editors do: rows, then the picked songs' tags.
  TagForm form(storage_.db.string(), std::nullopt);
  const std::vector<std::int64_t> ids = {a, b};
  auto rows = inbox::open_songs_for_editing(storage_.db, ids);
  ASSERT_TRUE(rows) << rows.error().chain();
  form.picked = {a, b};
  form.load_rows(*rows);
  form.set_filter("");
  std::vector<SongTags> songs;
  for (const auto id : ids) songs.push_back(read_song_tags(*store, id).value());
  form.build_fields(songs);
  ASSERT_TRUE(form.head);
  EXPECT_EQ(form.head->write_note, "Write to file: off for the dev store");
  EXPECT_THAT(form.tag_boxes[0].chips, ::testing::ElementsAre(Chip{"Jazz", "You"}));

  form.set_field(2, "New Record");
  form.set_field(6, "1999");
  form.set_field(10, "Composer X");
  form.box_chip(1, 0, 0);  // Jazz goes
  form.box_commit(1, "Soul");
  EXPECT_EQ(form.save_summary_now().summary,
            "Saves Album, Year, Composer, Genre on 2 songs · Write to file: off for the dev store");

  EXPECT_EQ(form.save(inbox::submit_tag_edit).code, 3);
  auto out = answer(form);
  EXPECT_FALSE(out.is_error) << out.text;
  EXPECT_TRUE(out.can_undo);
  EXPECT_EQ(store->track(a).value()->album, "New Record");
  EXPECT_EQ(store->current_field_value(b, "year").value(), "1999");
  EXPECT_EQ(read_song_tags(*store, b).value().tag_values.back().value, "Composer X");
  EXPECT_NE(state_of(*store, a), was_a);
  EXPECT_THAT(state_of(*store, b), ::testing::HasSubstr("You/genre/recording/Soul|"));

  EXPECT_EQ(form.undo(inbox::submit_tag_edit).code, 3);
  out = answer(form);
  EXPECT_FALSE(out.is_error) << out.text;
  EXPECT_THAT(out.text, ::testing::StartsWith("Undone · Saved "));
  EXPECT_FALSE(out.can_undo);
  EXPECT_EQ(state_of(*store, a), was_a);
  EXPECT_EQ(state_of(*store, b), was_b);
  engine_stop(engine);
}

TEST_F(FormSaveTest, WithoutAnOpenStoreTheEditIsDropped) {
  auto store = core::store::Store::open(storage_.db);
  ASSERT_TRUE(store);
  TagForm form(std::nullopt, std::nullopt);
  form.load_rows({});
  form.build_fields({});
  form.add_genre("Free");
  EXPECT_EQ(form.save(inbox::submit_tag_edit).code, 2);
  EXPECT_FALSE(form.saving);
}

}  // namespace
}  // namespace tolvar::engine::tags
