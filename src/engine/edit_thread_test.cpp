// The edit thread with the real save behind it, through the engine as it
// starts.

#include <gtest/gtest.h>

#include "core/store/store.h"
#include "engine/engine_test_support.h"

namespace tolvar::engine {
namespace {

using testing_support::EngineFixture;

class EditThread : public EngineFixture {};

TEST_F(EditThread, EachSaveAnswersWithOneStatus) {
  Engine engine = engine_start("9.9.9", storage_);
  ASSERT_TRUE(next_event().get<EngineEvent::Galaxy>());
  auto store = core::store::Store::open(storage_.db);
  ASSERT_TRUE(store) << store.error().chain();
  ASSERT_TRUE(store->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES ('/m/a.flac', 1, 1, 'tagged')"));
  const std::int64_t id = store->db().last_insert_rowid();

  struct Case {
    tags::TagEdit edit;
    bool write_files;
    bool failed;
    std::string text;
  };
  tags::TagEdit set_album;
  set_album.field_sets = {{"album", id, "New Album"}};
  tags::TagEdit bad_revert;
  bad_revert.tracks = {id};
  bad_revert.reverts = {"genre"};
  tags::TagEdit set_year;
  set_year.field_sets = {{"year", id, "1999"}};
  const std::vector<Case> cases{
      {set_album, false, false, "Saved 1 change on 0 tracks · 0 re-embedded"},
      {set_album, false, false, "No changes"},
      {bad_revert, false, true, "not an editable field: genre"},
      // A development store has no Library folder; the library change stays.
      {set_year, true, true, "no Library folder (dev store)"},
  };
  for (const auto& c : cases) send_job(Job::Edit{c.edit, c.write_files});
  settle_edit();

  std::vector<std::pair<bool, std::string>> statuses;
  for (auto& e : events_now()) {
    if (auto* s = e.get<EngineEvent::SaveStatus>()) statuses.emplace_back(s->failed, s->text);
  }
  ASSERT_EQ(statuses.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(statuses[i].first, cases[i].failed) << i;
    EXPECT_EQ(statuses[i].second, cases[i].text) << i;
  }
  EXPECT_EQ(store->shown_field_value(id, "year").value(), "1999");
  engine_stop(engine);
}

}  // namespace
}  // namespace tolvar::engine
