#include "engine/library/removal.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/files.h"
#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "engine/events.h"
#include "engine/job_queue.h"
#include "engine/library/file_facts.h"

namespace tolvar::engine::library {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

class RemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolvar-removal-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = dir_ / "library.db";
    auto store = core::store::Store::open(db_);
    ASSERT_TRUE(store) << store.error().chain();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::int64_t add(const fs::path& path, const char* status = "new", const std::string& content = "audio") {
    if (std::string(status) != "remote") write_file(path, content);
    auto store = core::store::Store::open(db_);
    EXPECT_TRUE(store->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, 1, 1, ?2)",
                                    path.string(), std::string(status)));
    return store->db().last_insert_rowid();
  }

  std::int64_t tracks() {
    auto store = core::store::Store::open(db_);
    auto st = store->db().prepare_cached("SELECT count(*) FROM tracks");
    (void)(*st)->step();
    return (*st)->int64(0);
  }

  fs::path dir_;
  fs::path db_;
};

TEST(SizeText, DecimalUnits) {
  const std::vector<std::pair<std::uint64_t, const char*>> cases = {
      {999'999, "1000 KB"}, {1'000'000, "1 MB"}, {500, "1 KB"}, {0, "1 KB"}, {1'500'000'000, "1.5 GB"},
      {999'999'999, "1000 MB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST_F(RemovalTest, FileFactsCountEachSongOnceAndKeepGoneFiles) {
  const auto a = add(dir_ / "m" / "A" / "1.flac", "new", std::string(1500, 'x'));
  const auto gone = add(dir_ / "m" / "B" / "2.flac");
  fs::remove(dir_ / "m" / "B" / "2.flac");
  const auto remote = add(dir_ / "m" / "C" / "3.flac", "remote");
  auto store = core::store::Store::open(db_);
  const std::vector<std::int64_t> ids = {gone, a, a, remote, 9999};
  auto facts = remove_file_facts(*store, ids);
  ASSERT_TRUE(facts) << facts.error().chain();
  EXPECT_EQ(facts->ids, (std::vector<std::int64_t>{gone, a}));
  EXPECT_EQ(facts->folders, (std::vector<fs::path>{dir_ / "m" / "A", dir_ / "m" / "B"}));
  EXPECT_EQ(facts->files, 1u);
  EXPECT_EQ(facts->bytes, 1500u);
  EXPECT_EQ(facts->remote, 1u);
}

TEST_F(RemovalTest, CompanionsOfASongAndOfAFolderLeftWithNothingElse) {
  const fs::path album = dir_ / "album";
  write_file(album / "song.flac", "x");
  write_file(album / "song.lrc", "x");
  write_file(album / "song.JPG", "x");
  const std::vector<fs::path> song = {album / "song.flac"};
  // The song is still there: only its own companion in lower case.
  EXPECT_EQ(companion_files(song), std::vector<fs::path>{album / "song.lrc"});
  fs::remove(album / "song.flac");
  EXPECT_EQ(companion_files(song), (std::vector<fs::path>{album / "song.JPG", album / "song.lrc"}));
  // Another song stays: only what is named after the removed one.
  write_file(album / "other.mp3", "x");
  write_file(album / "folder.jpg", "x");
  EXPECT_EQ(companion_files(song), std::vector<fs::path>{album / "song.lrc"});
}

TEST_F(RemovalTest, MessagesForEachOutcome) {
  core::folders::set_hands_off(false, dir_ / "data");
  struct Case {
    int songs;
    bool gone;
    bool recycle;
    bool all_devices;
    bool ok;
    std::string message;
  };
  const std::vector<Case> cases = {
      {1, false, false, false, true,
       "Removed 1 track from Tolvar. The files are still in their folder; Tolvar won't add them again on a scan."},
      {3, false, true, true, true,
       "Removed 3 tracks (from all your devices) from Tolvar; 0 files are in the Recycle Bin. 3 files couldn't go "
       "to the Recycle Bin (no Recycle Bin here for " + (dir_ / "c1" / "s0.mp3").string() +
           "). They're still on disk; Tolvar won't add them again."},
      {1, false, true, false, true,
       "Removed 1 track from Tolvar; 0 files are in the Recycle Bin. 1 file couldn't go to the Recycle Bin (no "
       "Recycle Bin here for " + (dir_ / "c2" / "s0.mp3").string() +
           "). It's still on disk; Tolvar won't add it again."},
      {2, true, true, false, true, "Removed 2 tracks from Tolvar; 0 files are in the Recycle Bin."},
      {0, false, false, false, false,
       "Removed 0 tracks from Tolvar. The files are still in their folder; Tolvar won't add them again on a scan."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    RemovalRequest request;
    for (int s = 0; s < c.songs; ++s) {
      const fs::path path = dir_ / ("c" + std::to_string(i)) / ("s" + std::to_string(s) + ".mp3");
      request.track_ids.push_back(add(path));
      request.paths.push_back(path);
      if (c.gone) fs::remove(path);
    }
    if (c.songs == 0) request.track_ids = {424242};  // unknown
    const auto before = tracks();
    auto outcome = remove_songs(db_, request, c.recycle, c.all_devices);
    EXPECT_EQ(outcome.message, c.message) << i;
    EXPECT_EQ(outcome.ok, c.ok) << i;
    EXPECT_FALSE(outcome.failed) << i;
    EXPECT_EQ(tracks(), before - c.songs) << i;
    for (const auto& path : request.paths) EXPECT_EQ(fs::exists(path), !c.gone) << path;  // never deleted
    auto store = core::store::Store::open(db_);
    auto ignored = store->ignored_paths();
    for (const auto& path : request.paths) EXPECT_TRUE(ignored->contains(core::store::Store::ignore_key(path.string())));
  }
}

TEST_F(RemovalTest, HandsOffRefusesTheRecycleBinAndTheNoticeCarriesIt) {
  const fs::path path = dir_ / "h" / "s.mp3";
  RemovalRequest request{{add(path)}, {path}, "one song"};
  detail::clear_event_sink_for_test();
  auto events = std::make_shared<EventChannel>();
  set_event_sink(events);
  core::folders::set_hands_off(true, dir_ / "data");
  detail::reset_queue_state_for_test();
  file_move_begins();
  run_removal(RemovalJob{db_, request, true, false, 0});
  core::folders::set_hands_off(false, dir_ / "data");
  EXPECT_EQ(file_moves_under_way(), 0u);
  auto event = events->try_recv();
  ASSERT_TRUE(event);
  auto* notice = event->get<EngineEvent::LibraryNotice>();
  ASSERT_TRUE(notice);
  auto* removed = std::get_if<EngineEvent::LibraryNotice::Removed>(&notice->form);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(removed->ok);
  EXPECT_TRUE(removed->failed);
  EXPECT_EQ(removed->message,
            "Couldn't remove them: Tolvar isn't changing music files on this device right now, so it can only remove "
            "them from Tolvar");
  EXPECT_EQ(tracks(), 1);  // nothing changed
  EXPECT_TRUE(fs::exists(path));
  detail::clear_event_sink_for_test();
}

}  // namespace
}  // namespace tolvar::engine::library
