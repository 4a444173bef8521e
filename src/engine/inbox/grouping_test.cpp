#include "engine/inbox/grouping.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/testing/files.h"
#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "engine/events.h"
#include "engine/inbox/delete_unreadable.h"
#include "engine/inbox/discs.h"
#include "engine/job_queue.h"

namespace tolvar::engine::inbox {
namespace {

namespace fs = std::filesystem;
using meta::todo::SnapshotAlbum;
using meta::todo::SnapshotTrack;
using test_support::write_file;

SnapshotTrack track(std::optional<std::int64_t> disc, std::optional<std::string> subtitle = std::nullopt) {
  SnapshotTrack t;
  t.disc_no = disc;
  t.disc_subtitle = std::move(subtitle);
  return t;
}

TEST(InboxDiscs, GroupsHeadingsAndTheDiscToCompare) {
  struct Case {
    const char* what;
    std::vector<SnapshotTrack> tracks;
    std::vector<std::string> labels;
    bool split;
    std::vector<std::uint64_t> compare;
  };
  const std::vector<Case> cases = {
      {"no numbers", {track(std::nullopt), track(std::nullopt)}, {""}, false, {0, 0}},
      {"all disc 1", {track(1), track(1, "Live")}, {""}, false, {0, 0}},
      {"two discs", {track(2, "Bonus"), track(1), track(std::nullopt)}, {"Disc 1", "Disc 2 · Bonus"}, true, {2, 1, 1}},
      {"no tracks", {}, {""}, false, {}},
  };
  for (const auto& c : cases) {
    SnapshotAlbum album;
    album.tracks = c.tracks;
    std::vector<std::string> labels;
    for (const auto& g : album_disc_groups(album)) labels.push_back(disc_label(g));
    EXPECT_EQ(labels, c.labels) << c.what;
    EXPECT_EQ(album_split_into_discs(album), c.split) << c.what;
    std::vector<std::uint64_t> compare;
    for (const auto& t : album.tracks) compare.push_back(disc_to_compare(album, t));
    EXPECT_EQ(compare, c.compare) << c.what;
  }
  SnapshotAlbum two;
  two.tracks = {track(2), track(1), track(std::nullopt)};
  auto groups = album_disc_groups(two);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].positions, (std::vector<std::size_t>{1, 2}));  // no number counts as disc 1
  EXPECT_EQ(groups[1].positions, std::vector<std::size_t>{0});
}

class InboxGroupingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolvar-inbox-grouping-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Inbox");
    db_ = dir_ / "library.db";
    ASSERT_TRUE(core::store::Store::open(db_));
    detail::clear_event_sink_for_test();
    events_ = std::make_shared<EventChannel>();
    set_event_sink(events_);
  }
  void TearDown() override {
    detail::clear_event_sink_for_test();
    fs::remove_all(dir_);
  }

  std::int64_t add(const fs::path& path, std::vector<std::pair<std::string, std::string>> fields = {}) {
    write_file(path, "x");
    auto store = core::store::Store::open(db_);
    EXPECT_TRUE(store->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, 1, 1, 'new')",
                                    path.string()));
    const auto id = store->db().last_insert_rowid();
    for (const auto& [field, value] : fields) {
      EXPECT_TRUE(store->db().execute(
          "INSERT INTO track_field (track_id, source, level, field, value) VALUES (?1, 'MusicBrainz', 'release', ?2, "
          "?3)",
          id, field, value));
    }
    return id;
  }

  // Waits for the grouping thread's event; a generous bound, never a timing check.
  bool grouped() {
    for (;;) {
      auto e = events_->recv_for(std::chrono::seconds(30));
      if (!e) return false;
      if (e->get<EngineEvent::InboxGrouped>()) return true;
    }
  }

  fs::path dir_;
  fs::path db_;
  std::shared_ptr<EventChannel> events_;
};

TEST_F(InboxGroupingTest, YearsPreferOriginalDatesAndTheEarliest) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<std::int32_t> year;
  };
  const std::vector<Case> cases = {
      {{{"date", "2003-05-01"}, {"originalyear", "1998"}}, 1998},
      {{{"date", "2001"}, {"date", "1999-12-31"}}, 1999},
      {{{"date", "+998"}}, 998},
      {{{"date", "200"}}, std::nullopt},
      {{{"date", "soon"}, {"originaldate", "2010-01"}, {"date", "1990"}}, 2010},
      {{}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path album_dir = dir_ / "Inbox" / ("a" + std::to_string(i));
    SnapshotAlbum album;
    SnapshotTrack t;
    t.id = add(album_dir / "1.mp3", cases[i].fields);
    album.tracks.push_back(t);
    auto store = core::store::Store::open(db_);
    EXPECT_EQ(album_year(*store, album), cases[i].year) << i;
  }
}

TEST_F(InboxGroupingTest, GroupsTheInboxWithoutItsDuplicates) {
  add(dir_ / "Inbox" / "Album" / "CD1" / "1.mp3", {{"date", "2004"}});
  add(dir_ / "Inbox" / "Album" / "CD2" / "1.mp3");
  add(dir_ / "Inbox" / "Single" / "s.flac");
  add(dir_ / "Inbox" / "Duplicates" / "Album" / "1.mp3");
  add(dir_ / "Library" / "x.mp3");
  auto grouping = group_inbox(db_, dir_ / "Inbox");
  ASSERT_TRUE(grouping) << grouping.error().chain();
  ASSERT_EQ(grouping->albums.size(), 2u);
  EXPECT_EQ(grouping->albums[0].tracks.size(), 2u);  // the disc folders make one album
  EXPECT_EQ(grouping->albums[1].tracks.size(), 1u);
  EXPECT_EQ(grouping->years.size(), 1u);
  EXPECT_EQ(grouping->years.at(grouping->albums[0].key), 2004);
  EXPECT_TRUE(grouping->thumbnails.empty());
}

TEST_F(InboxGroupingTest, RegroupsOnlyWhenTheInboxChanged) {
  const auto id = add(dir_ / "Inbox" / "A" / "1.mp3");
  auto state = std::make_shared<InboxState>();
  state->db_path = db_.string();
  state->inbox_dir = (dir_ / "Inbox").string();
  InboxRow row;
  row.id = id;
  row.path = (dir_ / "Inbox" / "A" / "1.mp3").string();
  row.name = "1";
  state->rows = {row};

  regroup_inbox(state, false);
  ASSERT_TRUE(grouped());
  {
    std::lock_guard lock(state->lock);
    EXPECT_FALSE(state->grouping_running);
    EXPECT_EQ(state->grouped_albums.size(), 1u);
  }
  regroup_inbox(state, false);  // nothing changed
  {
    std::lock_guard lock(state->lock);
    EXPECT_FALSE(state->grouping_running);
  }
  // A running grouping takes no forced one; it looks again when it ends.
  {
    std::lock_guard lock(state->lock);
    state->grouping_running = true;
  }
  const std::uint64_t key_before = state->grouping_key;
  regroup_inbox(state, true);
  EXPECT_EQ(state->grouping_key, key_before);
  {
    std::lock_guard lock(state->lock);
    state->grouping_running = false;
  }

  // A folder's modification time alone is a change.
  write_file(dir_ / "Inbox" / "A" / "cover.jpg", "x");
  regroup_inbox(state, false);
  {
    std::lock_guard lock(state->lock);
    EXPECT_NE(state->grouping_key, key_before);
  }
  ASSERT_TRUE(grouped());

  // No database file: no grouping.
  {
    std::lock_guard lock(state->lock);
    state->db_path = (dir_ / "gone.db").string();
  }
  regroup_inbox(state, true);
  std::lock_guard lock(state->lock);
  EXPECT_FALSE(state->grouping_running);
}

TEST_F(InboxGroupingTest, AnUnreadableFileStaysWithItsTrackWithoutARecycleBin) {
  const fs::path there = dir_ / "Inbox" / "bad.mp3";
  const auto id = add(there);
  const fs::path gone = dir_ / "Inbox" / "gone.mp3";
  const auto gone_id = add(gone);
  fs::remove(gone);
  struct Case {
    fs::path path;
    std::int64_t id;
    std::string text;
  };
  const std::vector<Case> cases = {
      {there, id,
       fmt::format("Couldn't do that: send {0} to the Recycle Bin: no Recycle Bin here for {0}", there.string())},
      {gone, gone_id, fmt::format("Couldn't do that: send {0} to the Recycle Bin: {0} isn't there", gone.string())},
      {there, -1, fmt::format("Couldn't do that: send {0} to the Recycle Bin: no Recycle Bin here for {0}", there.string())},
  };
  core::folders::set_hands_off(false, dir_ / "data");
  detail::reset_queue_state_for_test();
  for (const auto& c : cases) {
    file_move_begins();
    delete_unreadable_thread_body(c.path, c.id, db_);
    EXPECT_EQ(file_moves_under_way(), 0u);
    auto e = events_->try_recv();
    ASSERT_TRUE(e);
    auto* ended = e->get<EngineEvent::InboxEnded>();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->action, EngineEvent::InboxEnded::Action::delete_file);
    EXPECT_FALSE(ended->failed);
    EXPECT_EQ(ended->text, c.text);
  }
  EXPECT_TRUE(fs::exists(there));
  auto store = core::store::Store::open(db_);
  auto st = store->db().prepare("SELECT count(*) FROM tracks");
  ASSERT_TRUE(st->step());
  EXPECT_EQ(st->int64(0), 2);  // both rows stay
}

}  // namespace
}  // namespace tolvar::engine::inbox
