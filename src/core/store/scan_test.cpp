#include "core/store/scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <fstream>

#include "core/analysis/test_audio.h"
#include "core/folders/folder_state.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class ScanWalk : public testing::StoreTest {
 protected:
  ScanWalk() : music_(dir() / "Music") {
    fs::create_directories(music_);
    folders::set_protected_folders({});
  }
  ~ScanWalk() override { folders::detail::reset_folder_state_for_tests(); }

  fs::path write(const std::string& rel, const std::string& content = "audio") {
    const fs::path p = music_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  ScanSummary scan(std::vector<std::string> roots = {}) {
    if (roots.empty()) roots = {music_.string()};
    ::testing::internal::CaptureStderr();
    auto r = scan_library(store(), roots);
    said_ = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r) << r.error().chain();
    return r.value_or(ScanSummary{});
  }

  std::int64_t id_of(const fs::path& p) {
    return store().db().query_one<std::int64_t>("SELECT id FROM tracks WHERE path = ?1", p.string()).value_or(-1);
  }
  std::string status_of(std::int64_t id) { return text("SELECT status FROM tracks WHERE id = " + std::to_string(id)); }

  fs::path music_;
  std::string said_;
};

TEST_F(ScanWalk, RegistersMusicFilesOnlyAndAnUnchangedSecondWalkWritesNothing) {
  write("Song.MP3");
  write("Album/song.Flac");
  write("Album/deep/er/x.m4a");
  for (auto name : {"song.opus", "song.wma", "song.m4b", "README", "cover.jpg", "a.tolvar-tmp.1.flac"}) write(name);
  fs::create_directories(music_ / "folder.mp3");

  auto first = scan();
  EXPECT_EQ(first.files_seen, 3u);
  EXPECT_EQ(first.registered, 3u);
  EXPECT_EQ(count("SELECT count(*) FROM tracks WHERE status = 'new'"), 3);
  EXPECT_EQ(id_of(music_ / "a.tolvar-tmp.1.flac"), -1);

  const auto before = sqlite3_total_changes64(store().db().raw());
  auto second = scan();
  EXPECT_EQ(second, (ScanSummary{.files_seen = 3}));
  EXPECT_EQ(sqlite3_total_changes64(store().db().raw()), before);
}

TEST_F(ScanWalk, EndsWithItsRegistrationsInTheDatabaseFileAndFullFlushesBack) {
  for (int i = 0; i < 20; ++i) write(fmt::format("Album/{:02}.flac", i));
  ASSERT_EQ(store().db().query_one<std::int64_t>("PRAGMA synchronous").value(), 2);  // FULL
  EXPECT_EQ(scan().registered, 20u);
  EXPECT_EQ(store().db().query_one<std::int64_t>("PRAGMA synchronous").value(), 2);

  // Checkpointed: the database file alone, without its write-ahead log,
  // holds every registration.
  const fs::path copy = dir() / "copy.db";
  fs::copy_file(dir() / "library.db", copy);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM tracks", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(st, 0), 20);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST_F(ScanWalk, ChangedFilesComeBackAsNewAndVanishedOnesGoMissingNotAway) {
  auto kept = write("a.flac");
  auto gone = write("b.flac");
  scan();
  const auto kept_id = id_of(kept), gone_id = id_of(gone);
  ASSERT_TRUE(store().set_status(kept_id, TrackStatus::Tagged));
  ASSERT_TRUE(store().set_status(gone_id, TrackStatus::Tagged));
  ASSERT_TRUE(store().db().execute("INSERT INTO track_rating VALUES (?1, 8, 1)", gone_id));

  write("a.flac", "longer audio now");
  fs::remove(gone);
  auto s = scan();
  EXPECT_EQ(s.registered, 1u);
  EXPECT_EQ(s.marked_missing, 1u);
  EXPECT_EQ(status_of(kept_id), "new");
  EXPECT_EQ(status_of(gone_id), "missing");

  // Back where it was: its old status and its rating are still there.
  write("b.flac");
  fs::last_write_time(gone, fs::last_write_time(kept));
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET mtime = ?2, size = 5 WHERE id = ?1", gone_id,
                                   store().db().query_one<std::int64_t>("SELECT mtime FROM tracks WHERE id = ?1", kept_id).value()));
  s = scan();
  EXPECT_EQ(status_of(gone_id), "tagged");
  EXPECT_EQ(count("SELECT half FROM track_rating WHERE track_id = " + std::to_string(gone_id)), 8);
}

TEST_F(ScanWalk, AMissingRootIsReportedAndItsTracksMarkedMissing) {
  auto f = write("a.flac");
  scan();
  const std::string gone_root = (dir() / "Unplugged").string();
  const auto id = add_track(gone_root + "/x.flac", "tagged");
  auto s = scan({music_.string(), gone_root});
  EXPECT_THAT(said_, HasSubstr("scan: " + gone_root + " isn't there (unplugged or moved?); its tracks are marked missing\n"));
  EXPECT_EQ(s.marked_missing, 1u);
  EXPECT_EQ(status_of(id), "missing");
  EXPECT_NE(id_of(f), -1);
}

TEST_F(ScanWalk, ProtectedFoldersAreNeitherRegisteredNorEntered) {
  write("Open/a.flac");
  auto hidden = write("Private/b.flac");
  const auto stored = add_track(hidden.string(), "tagged");
  folders::set_protected_folders({(music_ / "private").string()});
  auto s = scan();
  EXPECT_EQ(s.files_seen, 1u);
  EXPECT_EQ(status_of(stored), "missing");
}

TEST_F(ScanWalk, TheIgnoreListSkipsTheRemovedFileUntilAnotherIsThere) {
  auto removed = write("Removed.flac");
  auto unstamped = write("Unstamped.flac");
  const std::string both[] = {removed.string()};
  ASSERT_TRUE(store().ignore_files(both));
  ASSERT_TRUE(store().db().execute("INSERT INTO scan_ignore (path) VALUES (?1)", Store::ignore_key(unstamped.string())));

  auto s = scan();
  EXPECT_EQ(s.skipped, 2u);
  EXPECT_EQ(s.files_seen, 0u);
  EXPECT_THAT(said_, HasSubstr("scan: skipped 2 files removed from Tolvar (Settings → Hidden files; To Do lists them)"));
  EXPECT_EQ(count("SELECT count(*) FROM scan_ignore WHERE size IS NOT NULL"), 2);  // stamp filled in

  fs::last_write_time(removed, fs::last_write_time(removed) + std::chrono::seconds(10));
  s = scan();
  EXPECT_EQ(s.skipped, 1u);
  EXPECT_EQ(s.unignored, 1u);
  EXPECT_EQ(s.registered, 1u);
  EXPECT_THAT(said_, HasSubstr("scan: " + removed.string() +
                               " was removed from Tolvar; another file is there now (re-added), so it's scanned again"));
  EXPECT_NE(id_of(removed), -1);
}

TEST_F(ScanWalk, AMovedFileIsReFoundAsTheSameTrack) {
  auto old_place = write("Old/Song.flac", "the song");
  scan();
  const auto id = id_of(old_place);
  ASSERT_TRUE(store().set_status(id, TrackStatus::Tagged));
  ASSERT_TRUE(store().db().execute("INSERT INTO plays VALUES (?1, 1, 30)", id));

  const auto new_place = music_ / "New" / "song.flac";
  fs::create_directories(new_place.parent_path());
  fs::rename(old_place, new_place);
  auto s = scan();
  EXPECT_EQ(s.moved, 1u);
  EXPECT_EQ(s.registered, 0u);
  EXPECT_EQ(s.marked_missing, 0u);
  EXPECT_EQ(id_of(new_place), id);
  EXPECT_EQ(status_of(id), "tagged");
  EXPECT_EQ(count("SELECT count(*) FROM plays WHERE track_id = " + std::to_string(id)), 1);
}

TEST_F(ScanWalk, ARenamedAndResavedFileIsReFoundOnlyByAnEqualFingerprint) {
  namespace fx = analysis::testing;
  for (bool same_audio : {true, false}) {
    SCOPED_TRACE(same_audio);
    ASSERT_TRUE(store().db().execute_batch("DELETE FROM tracks"));
    fs::remove_all(music_);
    fs::create_directories(music_ / "Old");
    const auto old_place = music_ / "Old" / "take.wav";
    fx::write_wav(old_place, fx::song(22050, 12.0, 1), 22050, 1, fx::WavFormat::Pcm16);
    scan();
    const auto id = id_of(old_place);
    ASSERT_TRUE(store().set_status(id, TrackStatus::Tagged));
    const auto stored = file_fingerprint(old_place.string());
    ASSERT_TRUE(stored) << stored.error().chain();
    ASSERT_TRUE(store().db().execute("UPDATE tracks SET fingerprint = ?2 WHERE id = ?1", id, *stored));

    // Renamed and saved again: same size, new name, new time.
    fs::remove(old_place);
    const auto new_place = music_ / "Renamed.wav";
    fx::write_wav(new_place, fx::song(22050, 12.0, same_audio ? 1 : 5), 22050, 1, fx::WavFormat::Pcm16);
    fs::last_write_time(new_place, fs::last_write_time(new_place) + std::chrono::hours(1));
    auto s = scan();
    EXPECT_EQ(s.moved, same_audio ? 1u : 0u);
    EXPECT_EQ(id_of(new_place) == id, same_audio);
    EXPECT_EQ(status_of(id), same_audio ? "tagged" : "missing");
  }
}

TEST_F(ScanWalk, TwoEqualCandidatesAreNotGuessedBetween) {
  auto f = write("In/song.flac", "12345");
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::file_clock::to_sys(fs::last_write_time(f)).time_since_epoch()).count();
  add_track("/gone1/song.flac", "missing", 5, secs);
  add_track("/gone2/SONG.flac", "missing", 5, secs);
  auto s = scan();
  EXPECT_EQ(s.moved, 0u);
  EXPECT_EQ(s.registered, 1u);
  EXPECT_EQ(count("SELECT count(*) FROM tracks WHERE status = 'missing'"), 2);
}

TEST_F(ScanWalk, TheFarEndOfAMoveInFlightStaysOutOfTheWalk) {
  auto src = write("Inbox/a.flac");
  auto dest = write("Library/a.flac");
  const auto id = add_track(src.string(), "tagged", 5, 0);
  ASSERT_TRUE(store().begin_file_op(id, src.string(), dest.string()));
  scan();
  EXPECT_EQ(id_of(dest), -1);
  EXPECT_EQ(count("SELECT count(*) FROM tracks"), 1);
}

TEST_F(ScanWalk, LoopsAndUnreadableNamesAreCountedAndTheWalkGoesOn) {
  write("Real/a.flac");
  fs::create_directory_symlink(music_ / "Real", music_ / "Link");     // followed
  fs::create_directory_symlink(music_, music_ / "Real" / "Up");       // leads back up: a loop
  fs::create_symlink(music_ / "nowhere.flac", music_ / "dangling.flac");
  std::ofstream(music_ / "bad\xFFname.flac") << "x";

  auto s = scan();
  EXPECT_EQ(s.files_seen, 2u);  // Real/a.flac and Link/a.flac
  EXPECT_EQ(s.unreadable, 4u);   // Real/Up and Link/Up loop, the dangling link, the bad name
  EXPECT_THAT(said_, HasSubstr("scan: can't read "));
  EXPECT_THAT(said_, HasSubstr("scan: 4 entries couldn't be read; their tracks are marked missing (not removed)"));
  EXPECT_EQ(count("SELECT count(*) FROM tracks WHERE path LIKE '%\xEF\xBF\xBD%'"), 0);
}

TEST_F(ScanWalk, NoRootsWalksNothingButStillFinishes) {
  add_track("/somewhere/a.flac", "tagged");
  auto r = scan_library(store(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ScanSummary{});
}

}  // namespace
}  // namespace tolvar::core::store
