#include "base/testing/files.h"
#include "core/folders/write_guard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/folders/folder_state.h"
#include "core/folders/guarded_ops.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::folders {
namespace {

using ::tolvar::test_support::read_file;
using ::tolvar::test_support::write_file;

namespace fs = std::filesystem;

class WriteGuard : public ::testing::Test {
 protected:
  WriteGuard() : data_(dir_ / "Tolvar"), library_(dir_ / "Music" / "Library"), inbox_(dir_ / "Music" / "Inbox") {
    fs::create_directories(data_);
    fs::create_directories(library_);
    fs::create_directories(inbox_);
  }
  ~WriteGuard() override {
    detail::reset_folder_state_for_tests();
    detail::remove_file_ops_hook_for_tests();
  }

  bool allowed(const fs::path& p) { return !write_refusal(p).has_value(); }

  testing::TempDir dir_;
  fs::path data_, library_, inbox_;
};

TEST_F(WriteGuard, DecisionTable) {
  struct Case {
    bool hands_off, account_hold, write_into_files, scope;
    bool library_allowed;  // a path outside the data folder
  };
  const Case cases[] = {
      {false, false, true, false, true},   {false, false, true, true, true},
      {false, false, false, true, true},   {false, false, false, false, false},
      {true, false, true, false, false},   {true, false, true, true, false},  // a scope never lifts Hands-off
      {false, true, true, false, false},   {false, true, false, true, false},  // nor the account hold
      {true, true, false, false, false},
  };
  for (const auto& c : cases) {
    set_hands_off(c.hands_off, data_);
    store_account_hold(c.account_hold);
    set_write_into_files(c.write_into_files);
    std::optional<ScopedWrites> scope;
    if (c.scope) scope.emplace(WriteScope::user_action);
    const std::string what = ::testing::PrintToString(std::vector{c.hands_off, c.account_hold, c.write_into_files, c.scope});
    EXPECT_EQ(allowed(library_ / "a.flac"), c.library_allowed) << what;
    EXPECT_TRUE(allowed(data_ / "settings.json")) << what;  // the data folder is always writable
  }
}

TEST_F(WriteGuard, RefusalIsThePathAndAPermissionError) {
  set_hands_off(true, data_);
  const fs::path p = library_ / "a.flac";
  EXPECT_EQ(write_refusal(p), p.string());
  const auto e = refusal_error(*write_refusal(p));
  EXPECT_TRUE(e.is(std::errc::permission_denied));
  EXPECT_EQ(e.text(), p.string());
}

TEST_F(WriteGuard, RestrictiveBeforeTheFirstSettingsLoadRefusesEverything) {
  set_write_into_files(false);
  EXPECT_FALSE(allowed(library_ / "a.flac"));
  EXPECT_FALSE(allowed(data_ / "settings.json"));
  set_write_into_files(true);
  EXPECT_TRUE(allowed(library_ / "a.flac"));
}

TEST_F(WriteGuard, ScopesBelongToTheirThreadAndNeverGoBelowZero) {
  set_hands_off(false, data_);
  set_write_into_files(false);
  const fs::path p = library_ / "a.flac";

  allow_writes_end();  // never opened
  EXPECT_FALSE(allowed(p));

  using Toggle = void (*)();
  const std::pair<Toggle, Toggle> scopes[] = {
      {allow_writes_begin, allow_writes_end}, {cover_writes_begin, cover_writes_end}, {sync_writes_begin, sync_writes_end}};
  for (auto [begin, end] : scopes) {
    begin();
    begin();
    EXPECT_TRUE(allowed(p));
    bool other_thread_allowed = true;
    std::thread([&] { other_thread_allowed = allowed(p); }).join();
    EXPECT_FALSE(other_thread_allowed);
    end();
    EXPECT_TRUE(allowed(p));  // one scope still open
    end();
    EXPECT_FALSE(allowed(p));
  }
}

TEST_F(WriteGuard, InsideTheDataFolderComparesCanonicalPathsWithTheirCase) {
  set_hands_off(true, data_);
  fs::create_directories(dir_ / "TolvarX");
  fs::create_directory_symlink(library_, data_ / "link-out");
  const fs::path lower = dir_ / "tolvar";

  struct Case {
    fs::path path;
    bool inside;
  };
  const Case cases[] = {
      {data_, true},
      {data_ / "settings.json", true},
      {data_ / "new" / "deeper" / "f", true},          // not there yet
      {data_ / "x" / ".." / "settings.json", true},
      {dir_ / "TolvarX" / "f", false},
      {lower / "f", false},                              // another folder on this system
      {data_ / ".." / "Music" / "Library" / "a", false},
      {data_ / "missing" / ".." / ".." / "Music" / "a", false},
      {data_ / "link-out" / "a.flac", false},            // a link out of the data folder
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(c.path), c.inside) << c.path;
}

TEST_F(WriteGuard, ALinkLeadingNowhereIsFollowedToWhereAWriteWouldLand) {
  set_hands_off(true, data_);
  // Links whose targets don't exist yet: the file system can't resolve them,
  // but creating the file through one creates it at the target.
  fs::create_symlink(library_ / "new.flac", data_ / "dangling-out");
  fs::create_symlink(data_ / "dangling-out", data_ / "chain-out");
  fs::create_symlink("later.json", data_ / "dangling-in");
  fs::create_symlink(data_ / "loop-b", data_ / "loop-a");
  fs::create_symlink(data_ / "loop-a", data_ / "loop-b");

  struct Case {
    const char* name;
    bool allowed;
  };
  const Case cases[] = {
      {"dangling-out", false}, {"chain-out", false}, {"dangling-in", true}, {"loop-a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(data_ / c.name), c.allowed) << c.name;

  EXPECT_FALSE(guarded_write(data_ / "dangling-out", "x"));
  EXPECT_FALSE(fs::exists(library_ / "new.flac"));
  ASSERT_TRUE(guarded_write(data_ / "dangling-in", "x"));
  EXPECT_EQ(read_file(data_ / "later.json"), "x");
}

TEST_F(WriteGuard, RelativePathsAreTakenFromTheWorkingFolder) {
  set_hands_off(true, data_);
  const fs::path before = fs::current_path();
  fs::current_path(data_);
  const bool inside = allowed("a/../b");
  fs::current_path(library_);
  const bool outside = allowed("a/../b");
  fs::current_path(before);
  EXPECT_TRUE(inside);
  EXPECT_FALSE(outside);
}

TEST_F(WriteGuard, RefusedOperationsTouchNothing) {
  set_hands_off(true, data_);
  const fs::path song = inbox_ / "a.flac";
  const fs::path filed = library_ / "a.flac";
  const fs::path staged = data_ / "a.flac";
  write_file(song, "song");
  write_file(staged, "staged");

  auto moved = guarded_rename(song, filed);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().is(std::errc::permission_denied));
  EXPECT_EQ(moved.error().text(), song.string());
  EXPECT_EQ(read_file(song), "song");
  EXPECT_FALSE(fs::exists(filed));

  // From the data folder, the destination is refused.
  moved = guarded_rename_from(staged, filed);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text(), filed.string());
  EXPECT_EQ(read_file(staged), "staged");
  EXPECT_FALSE(fs::exists(filed));

  auto removed = guarded_remove_file(song);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().is(std::errc::permission_denied));
  EXPECT_TRUE(fs::exists(song));

  EXPECT_FALSE(guarded_write(song, "changed"));
  EXPECT_FALSE(guarded_open(song));
  EXPECT_FALSE(guarded_copy(staged, filed));
  EXPECT_FALSE(guarded_create_folders(library_ / "New"));
  EXPECT_FALSE(guarded_remove_empty_folder(inbox_));
  EXPECT_EQ(read_file(song), "song");
  EXPECT_FALSE(fs::exists(filed));
  EXPECT_FALSE(fs::exists(library_ / "New"));
  EXPECT_TRUE(fs::exists(inbox_));

  auto binned = send_to_recycle_bin(song);
  ASSERT_FALSE(binned);
  EXPECT_TRUE(binned.error().is(std::errc::permission_denied));
}

TEST_F(WriteGuard, AllowedOperationsDoTheRealThing) {
  set_hands_off(true, data_);
  const fs::path settings = data_ / "settings.json";
  ASSERT_TRUE(guarded_write(settings, "{}"));
  EXPECT_EQ(read_file(settings), "{}");
  ASSERT_TRUE(guarded_write(settings, "x"));  // truncates
  EXPECT_EQ(read_file(settings), "x");
  ASSERT_TRUE(guarded_rename(settings, data_ / "moved.json"));
  EXPECT_EQ(read_file(data_ / "moved.json"), "x");
  ASSERT_TRUE(guarded_remove_file(data_ / "moved.json"));
  EXPECT_FALSE(fs::exists(data_ / "moved.json"));

  auto missing = guarded_remove_file(data_ / "moved.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));

  auto opened = guarded_open(data_ / "none");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(fs::exists(data_ / "none"));
}

TEST_F(WriteGuard, RecycleBinIsNeverThere) {
  const fs::path song = inbox_ / "a.flac";
  write_file(song, "song");

  auto folder = send_to_recycle_bin(inbox_);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is(std::errc::no_such_file_or_directory));
  EXPECT_EQ(folder.error().text(), inbox_.string() + " isn't there");

  auto file = send_to_recycle_bin(song);
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().is(std::errc::not_supported));
  EXPECT_EQ(file.error().text(), "no Recycle Bin here for " + song.string());
  EXPECT_EQ(read_file(song), "song");
}

TEST_F(WriteGuard, TheHookIsOfferedOnlyWhatTheGuardAllows) {
  struct Recorder : FileOpsHook {
    std::vector<fs::path>* seen;
    explicit Recorder(std::vector<fs::path>* s) : seen(s) {}
    std::optional<base::Result<void>> remove_file(const fs::path& p) override {
      seen->push_back(p);
      return base::Result<void>{};  // handled: the real call doesn't run
    }
  };
  std::vector<fs::path> seen;
  ASSERT_TRUE(install_file_ops_hook(std::make_unique<Recorder>(&seen)));
  EXPECT_FALSE(install_file_ops_hook(std::make_unique<Recorder>(&seen)));

  const fs::path song = library_ / "a.flac";
  write_file(song, "song");
  set_hands_off(true, data_);
  EXPECT_FALSE(guarded_remove_file(song));
  set_hands_off(false, data_);
  EXPECT_TRUE(guarded_remove_file(song));
  EXPECT_EQ(seen, std::vector{song});
  EXPECT_TRUE(fs::exists(song));
}

}  // namespace
}  // namespace tolvar::core::folders
