#include "engine/startup_repairs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/env.h"
#include "base/log.h"
#include "core/folders/folder_state.h"
#include "core/testing/store_fixture.h"
#include "engine/settings/settings_file.h"
#include "engine/storage.h"
#include "meta/testing/audio_fixtures.h"

namespace tolvar::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void touch(const fs::path& p, std::chrono::minutes age) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

class SweepTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    core::folders::detail::reset_folder_state_for_tests();
    core::folders::set_write_into_files(true);
  }
  void TearDown() override { core::folders::detail::reset_folder_state_for_tests(); }
  fs::path root() const { return dir_.path() / "Music"; }
  ::tolvar::testing::TempDir dir_;
};

TEST_F(SweepTemp, RemovesOnlyOldLeftoversOfInterruptedWrites) {
  struct Case {
    const char* name;
    std::chrono::minutes age;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"a/01 Song.flac.tolvar-tmp.41", 61min, true},
      {"a/02 Song.flac.tolvar-tmp.41", 59min, false},
      {"b/03 Song.flac.tolvar-part", 61min, true},
      {"b/04 Song.flac.tolvar-part", 59min, false},
      {"b/.tolvar-part", 61min, true},  // exactly the ending: 12 bytes
      {"b/05 Song.tolvar-part.flac", 61min, false},
      {"b/tolvar-part", 61min, false},
      {"c/d/06 Song.mp3", 600min, false},
  };
  for (const auto& c : cases) touch(root() / c.name, c.age);
  // A linked folder is not followed: its old leftover stays.
  touch(dir_.path() / "elsewhere" / "x.flac.tolvar-tmp.1", 120min);
  fs::create_directory_symlink(dir_.path() / "elsewhere", root() / "linked");

  EXPECT_EQ(sweep_temp({root()}, 3600s), 3u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(root() / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir_.path() / "elsewhere" / "x.flac.tolvar-tmp.1"));
}

TEST_F(SweepTemp, HandsOffTouchesNothing) {
  touch(root() / "a.flac.tolvar-tmp.1", 300min);
  fs::create_directories(dir_.path() / "data");
  core::folders::set_hands_off(true, dir_.path() / "data");
  EXPECT_EQ(sweep_temp({root()}, 3600s), 0u);
  EXPECT_TRUE(fs::exists(root() / "a.flac.tolvar-tmp.1"));
}

// The clean slate's names and moves over a real library and real files.
class CleanSlate : public ::tolvar::testing::StoreTest {
 protected:
  void SetUp() override {
    core::folders::detail::reset_folder_state_for_tests();
    core::folders::set_write_into_files(false);  // the step opens its own scope
    core::folders::set_protected_folders({});
    const fs::path wav = dir().path() / "tone.wav";
    ASSERT_TRUE(meta::testing::run("sox -n -r 44100 -c 1 -b 16 " + wav.string() + " synth 1 sine 440"))
        << "sox is needed";
    ASSERT_TRUE(store().db().execute(
        "INSERT OR REPLACE INTO clean_slate (k, v, at) VALUES ('names', 1, 0), ('moves', 1, 0)"));
  }
  void TearDown() override { core::folders::detail::reset_folder_state_for_tests(); }

  fs::path library() const { return dir().path() / "Library"; }
  fs::path inbox() const { return dir().path() / "Inbox"; }

  // A FLAC file with the title tag, as a song of the given status whose
  // names the catalogue once filled in.
  std::int64_t song(const fs::path& path, const std::string& title, const std::string& status) {
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(meta::testing::run("flac --silent -f --tag=TITLE=" + title + " --tag=ARTIST=Band -o '" +
                                   path.string() + "' " + (dir().path() / "tone.wav").string()));
    const auto id = add_track(path.string(), status);
    EXPECT_TRUE(store().db().execute(
        "UPDATE tracks SET title = 'Fetched', artist = 'Fetched', title_source = 'MusicBrainz' WHERE id = ?1", id));
    return id;
  }
  std::string text(const std::string& sql, std::int64_t id) {
    return store().db().query_one<std::string>(sql, id).value_or("?");
  }
  bool pending(const char* step) { return store().clean_slate_step_pending(step).value_or(false); }
};

TEST_F(CleanSlate, NamesFromTheFilesThenMovesTheLibraryBackIntoTheInbox) {
  const auto a = song(library() / "Band" / "Album" / "01 Song.flac", "First", "identified");
  const auto b = song(library() / "Band" / "Album" / "02 Song.flac", "Second", "tagged");
  const auto in_inbox = song(inbox() / "Loose" / "03 Song.flac", "Third", "tagged");
  const auto gone = add_track((library() / "Band" / "Album" / "04 Gone.flac").string(), "missing");
  // Something is already where the first song goes.
  fs::create_directories(inbox() / "Band" / "Album");
  std::ofstream(inbox() / "Band" / "Album" / "01 Song.flac") << "taken";

  auto report = clean_slate_files(store(), library(), inbox());
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(report->named, 4u);
  EXPECT_EQ(report->moved, 2u);
  EXPECT_EQ(report->left, 0u);

  EXPECT_EQ(text("SELECT title FROM tracks WHERE id = ?1", a), "First");
  EXPECT_EQ(text("SELECT title_source FROM tracks WHERE id = ?1", a), "File");
  EXPECT_EQ(text("SELECT status FROM tracks WHERE id = ?1", a), "identified");  // kept, though tags were stored
  EXPECT_EQ(text("SELECT title FROM tracks WHERE id = ?1", gone), "Gone");  // from its file name
  EXPECT_EQ(text("SELECT path FROM tracks WHERE id = ?1", a),
            (inbox() / "Band" / "Album" / "01 Song (2).flac").string());
  EXPECT_EQ(text("SELECT path FROM tracks WHERE id = ?1", b), (inbox() / "Band" / "Album" / "02 Song.flac").string());
  EXPECT_EQ(text("SELECT path FROM tracks WHERE id = ?1", in_inbox),
            (inbox() / "Loose" / "03 Song.flac").string());
  EXPECT_EQ(count("SELECT count(*) FROM clean_slate_move WHERE undone = 0"), 2);
  EXPECT_FALSE(pending("names"));
  EXPECT_FALSE(pending("moves"));

  // Done steps don't run again.
  auto again = clean_slate_files(store(), library(), inbox());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->named + again->moved + again->left, 0u);
}

TEST_F(CleanSlate, AFailedMoveStaysForTheNextStart) {
  const auto a = song(library() / "Band" / "Open" / "01 Song.flac", "First", "tagged");
  const auto b = song(library() / "Band" / "Blocked" / "01 Song.flac", "Second", "tagged");
  // A file where the second song's folder would go: that move can't happen.
  fs::create_directories(inbox() / "Band");
  std::ofstream(inbox() / "Band" / "Blocked") << "in the way";

  auto report = clean_slate_files(store(), library(), inbox());
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(report->moved, 1u);
  EXPECT_EQ(report->left, 1u);
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].path, (library() / "Band" / "Blocked" / "01 Song.flac").string());
  EXPECT_EQ(text("SELECT path FROM tracks WHERE id = ?1", a), (inbox() / "Band" / "Open" / "01 Song.flac").string());
  EXPECT_TRUE(fs::exists(library() / "Band" / "Blocked" / "01 Song.flac"));
  EXPECT_TRUE(pending("moves"));

  fs::remove(inbox() / "Band" / "Blocked");
  auto next = clean_slate_files(store(), library(), inbox());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->named, 0u);
  EXPECT_EQ(next->moved, 1u);
  EXPECT_EQ(text("SELECT path FROM tracks WHERE id = ?1", b),
            (inbox() / "Band" / "Blocked" / "01 Song.flac").string());
  EXPECT_FALSE(pending("moves"));
}

TEST_F(CleanSlate, HandsOffNamesButMovesNothing) {
  const auto a = song(library() / "Band" / "Album" / "01 Song.flac", "First", "tagged");
  fs::create_directories(dir().path() / "data");
  core::folders::set_hands_off(true, dir().path() / "data");
  auto report = clean_slate_files(store(), library(), inbox());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->named, 1u);
  EXPECT_EQ(report->moved, 0u);
  EXPECT_EQ(text("SELECT title FROM tracks WHERE id = ?1", a), "First");
  EXPECT_TRUE(fs::exists(library() / "Band" / "Album" / "01 Song.flac"));
  EXPECT_TRUE(pending("moves"));
}

TEST_F(CleanSlate, ALibraryInsideTheInboxIsMovedToo) {
  const fs::path lib = inbox() / "Library";
  const auto a = song(lib / "Band" / "Album" / "01 Song.flac", "First", "tagged");
  auto report = clean_slate_files(store(), lib, inbox());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->moved, 1u);
  EXPECT_EQ(text("SELECT path FROM tracks WHERE id = ?1", a), (inbox() / "Band" / "Album" / "01 Song.flac").string());
}

class StartupRepairs : public ::tolvar::testing::StoreTest {};

TEST_F(StartupRepairs, TheOwnSharedTagsFieldLeavesTheFileRows) {
  const auto a = add_track("/m/a.flac", "tagged");
  for (const auto& [source, field] : std::vector<std::pair<const char*, const char*>>{
           {"File", "tolvar_tags"}, {"File", "date"}, {"Last.fm", "tolvar_tags"}}) {
    ASSERT_TRUE(store().db().execute(
        "INSERT INTO track_field (track_id, source, level, field, value) VALUES (?1, ?2, 'recording', ?3, 'v')", a,
        source, field));
  }
  EXPECT_EQ(drop_tolvar_tags_rows(store()).value(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM track_field"), 2);
  EXPECT_EQ(drop_tolvar_tags_rows(store()).value(), 0u);
}

TEST_F(StartupRepairs, TheReadInPlaceSwitchPutsFileTitledSongsBackOnce) {
  base::set_log_path(dir().path());
  const fs::path data = dir().path() / "data";
  fs::create_directories(data);
  base::MapEnv env({{"TOLVAR_DATA", data.string()}, {"TOLVAR_DEFAULT_ROOT", (dir().path() / "Music").string()}});
  auto paths = data_dir_or_error(env);
  ASSERT_TRUE(paths) << paths.error().chain();
  settings::Settings s;
  s.legacy_store_pending = true;
  ASSERT_TRUE(settings::save_settings(data, s));

  const auto from_file = add_track("/m/a.flac", "identified");
  const auto from_catalogue = add_track("/m/b.flac", "identified");
  const auto tagged = add_track("/m/c.flac", "tagged");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET title_source = 'File' WHERE id IN (?1, ?2)", from_file, tagged));
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET title_source = 'MusicBrainz' WHERE id = ?1", from_catalogue));

  read_in_place_switch(store(), env);
  EXPECT_EQ(text("SELECT status FROM tracks WHERE id = " + std::to_string(from_file)), "new");
  EXPECT_EQ(text("SELECT status FROM tracks WHERE id = " + std::to_string(tagged)), "new");
  EXPECT_EQ(text("SELECT status FROM tracks WHERE id = " + std::to_string(from_catalogue)), "identified");
  EXPECT_FALSE(data_dir_or_error(env)->legacy_store_pending);

  // Done once: the next start leaves the songs alone.
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET status = 'tagged' WHERE id = ?1", tagged));
  read_in_place_switch(store(), env);
  EXPECT_EQ(text("SELECT status FROM tracks WHERE id = " + std::to_string(tagged)), "tagged");
  base::detail::reset_log_path_for_test();
}

}  // namespace
}  // namespace tolvar::engine
