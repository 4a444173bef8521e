#include "base/testing/files.h"
#include "engine/settings/settings_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"

namespace tolvar::engine::settings {
namespace {

using ::tolvar::test_support::read_file;
using ::tolvar::test_support::write_file;

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string>;
namespace folders = core::folders;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class SettingsFile : public ::testing::Test {
 protected:
  SettingsFile() : data_(dir_ / "Tolvar"), music_(dir_ / "Music") {
    env_.set("TOLVAR_DEFAULT_ROOT", (dir_ / "Default").string());
  }
  ~SettingsFile() override { folders::detail::reset_folder_state_for_tests(); }

  // Loads with standard error captured in said_.
  Paths load() {
    ::testing::internal::CaptureStderr();
    auto p = load_settings(data_, env_);
    said_ = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(p) << p.error().chain();
    return p.value_or(Paths{});
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data_)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  testing::TempDir dir_;
  fs::path data_, music_;
  base::MapEnv env_;
  std::string said_;
};

TEST_F(SettingsFile, RoundTripInTheFilesKeyOrder) {
  Settings s;
  s.music_root = music_;
  s.inbox = dir_ / "Elsewhere";
  s.legacy_store_pending = true;
  fs::create_directories(data_);
  ASSERT_TRUE(save_settings(data_, s));
  EXPECT_EQ(read_file(data_ / "settings.json"),
            R"({"music_root":")" + music_.string() + R"(","hands_off":false,"inbox":")" + (dir_ / "Elsewhere").string() +
                R"(","legacy_store_pending":true})");
  EXPECT_EQ(std::get<Settings>(read_settings_file(data_ / "settings.json")), s);
  EXPECT_EQ(files(), (std::vector<std::string>{"settings.json"}));  // no .tmp left behind

  const Paths p = load();
  EXPECT_TRUE(p.music_root_chosen);
  EXPECT_EQ(p.music_root, music_);
  EXPECT_EQ(p.inbox, dir_ / "Elsewhere");
  EXPECT_EQ(p.library, music_ / "Library");
  EXPECT_EQ(p.db, data_ / "library.db");
  EXPECT_TRUE(p.legacy_store_pending);
  EXPECT_FALSE(p.settings_error);
  EXPECT_EQ(folders::settings_data_folder(), data_);
}

TEST_F(SettingsFile, WhatTheReaderRefuses) {
  struct Case {
    const char* text;
    bool readable;
  };
  const Case cases[] = {
      {R"({"hands_off":true,"music_root":null,"other":[1,{"a":1,"a":2}]})", true},  // any order, unknown keys
      {R"({"music_root":"/a","music_root":"/b"})", false},                         // a key given twice
      {R"({"hands_off":false,"hands_off":false})", false},
      {R"({"music_root":null} x)", false},                                         // text after the object
      {"{\"music_root\":null}\n \t", true},
      {R"({"hands_off":"yes"})", false},
      {R"({"inbox":3})", false},
      {R"([null,false])", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_settings(c.text).has_value(), c.readable) << c.text;
}

TEST_F(SettingsFile, NoFilesGiveDefaultsAndWriteNothing) {
  const Paths p = load();
  EXPECT_FALSE(p.music_root_chosen);
  EXPECT_FALSE(p.hands_off);
  EXPECT_FALSE(p.settings_error);
  EXPECT_EQ(p.music_root, dir_ / "Default");
  EXPECT_EQ(p.inbox, dir_ / "Default" / "Inbox");
  EXPECT_TRUE(files().empty());
  EXPECT_EQ((fs::status(data_).permissions() & fs::perms::all), fs::perms::owner_all);

  write_file(data_ / "settings.json", R"({"music_root":null,"hands_off":false})");
  EXPECT_EQ(load(), p);
}

TEST_F(SettingsFile, DamagedFileIsRestoredFromTheBackup) {
  write_file(data_ / "settings.json", "{\"music_root\":");
  write_file(data_ / "settings.json.bak", R"({"music_root":")" + music_.string() + R"(","hands_off":false})");
  const Paths p = load();
  EXPECT_EQ(p.music_root, music_);
  EXPECT_FALSE(p.settings_error);
  EXPECT_EQ(read_file(data_ / "settings.json.broken"), "{\"music_root\":");
  EXPECT_EQ(read_file(data_ / "settings.json"), read_file(data_ / "settings.json.bak"));
  EXPECT_THAT(said_, StartsWith("paths: settings.json unreadable (" + (data_ / "settings.json").string() + ": "));
  EXPECT_THAT(said_, HasSubstr("parse error"));
  EXPECT_THAT(said_, HasSubstr("; using settings.json.bak (restore: Ok(()))"));
}

TEST_F(SettingsFile, MissingFileIsRestoredFromTheBackup) {
  write_file(data_ / "settings.json.bak", R"({"music_root":")" + music_.string() + R"(","hands_off":false})");
  EXPECT_EQ(load().music_root, music_);
  EXPECT_THAT(said_, StartsWith("paths: settings.json unreadable (settings.json missing); using settings.json.bak"));
  EXPECT_EQ(read_file(data_ / "settings.json"), read_file(data_ / "settings.json.bak"));
}

TEST_F(SettingsFile, NeitherReadableMeansHandsOffAndNothingWritten) {
  struct Case {
    std::optional<std::string> main, backup;
    std::string error_start;
  };
  const Case cases[] = {
      {std::nullopt, "garbage", "settings.json missing and " + (data_ / "settings.json.bak").string() + ": "},
      {"garbage", std::nullopt, (data_ / "settings.json").string() + ": "},
      {"garbage", "garbage", (data_ / "settings.json").string() + ": "},
  };
  for (const auto& c : cases) {
    fs::remove_all(data_);
    if (c.main) write_file(data_ / "settings.json", *c.main);
    if (c.backup) write_file(data_ / "settings.json.bak", *c.backup);
    const auto before = files();
    Paths p = load();
    EXPECT_TRUE(p.hands_off);
    EXPECT_TRUE(folders::hands_off());
    ASSERT_TRUE(p.settings_error);
    EXPECT_THAT(*p.settings_error, StartsWith("Settings couldn't be read (" + c.error_start));
    EXPECT_THAT(*p.settings_error, ::testing::EndsWith(")."));
    EXPECT_THAT(said_, StartsWith("paths: settings couldn't be read (" + c.error_start));
    EXPECT_THAT(said_, HasSubstr("); Hands-off until setup is confirmed"));
    EXPECT_EQ(files(), before);

    auto refused = set_settings_inbox(p, dir_ / "In");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), *p.settings_error + " Confirm your folder and mode in setup first.");
    EXPECT_TRUE(set_settings_hands_off(p, false));  // remembered only
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(folders::hands_off());

    ASSERT_TRUE(set_settings_paths(p, music_));
    EXPECT_FALSE(p.settings_error);
  }
}

TEST_F(SettingsFile, SavingKeepsTheGoodFileAsBackup) {
  fs::create_directories(data_);
  Settings first;
  first.music_root = music_;
  ASSERT_TRUE(save_settings(data_, first));
  Settings second = first;
  second.hands_off = true;
  ASSERT_TRUE(save_settings(data_, second));
  EXPECT_EQ(std::get<Settings>(read_settings_file(data_ / "settings.json.bak")), first);
  EXPECT_EQ(std::get<Settings>(read_settings_file(data_ / "settings.json")), second);

  // Without a place for the backup, the save fails and the file stays.
  fs::remove(data_ / "settings.json.bak");
  fs::create_directories(data_ / "settings.json.bak" / "in-the-way");
  EXPECT_FALSE(save_settings(data_, first));
  EXPECT_EQ(std::get<Settings>(read_settings_file(data_ / "settings.json")), second);
}

TEST_F(SettingsFile, ADamagedFileNeverReplacesAGoodBackup) {
  write_file(data_ / "settings.json", "damaged");
  write_file(data_ / "settings.json.bak", "{}");
  ASSERT_TRUE(save_settings(data_, Settings{}));
  EXPECT_EQ(read_file(data_ / "settings.json.bak"), "{}");
  EXPECT_EQ(read_file(data_ / "settings.json.broken"), "damaged");
}

TEST_F(SettingsFile, SavesFromSeveralThreadsTakeTurns) {
  fs::create_directories(data_);
  constexpr int kThreads = 4, kSaves = 40;
  std::atomic<int> failed{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kSaves; ++i) {
          Settings s;
          s.music_root = music_ / fmt::format("writer-{}-{}", t, i);
          if (!save_settings(data_, s)) ++failed;
        }
      });
    }
  }
  EXPECT_EQ(failed.load(), 0);
  // Both files whole and readable; no damaged copy, no temporary file left.
  EXPECT_EQ(files(), (std::vector<std::string>{"settings.json", "settings.json.bak"}));
  EXPECT_TRUE(std::holds_alternative<Settings>(read_settings_file(data_ / "settings.json")));
  EXPECT_TRUE(std::holds_alternative<Settings>(read_settings_file(data_ / "settings.json.bak")));
}

TEST_F(SettingsFile, PathsThatArentTextCantBeSaved) {
  fs::create_directories(data_);
  Settings s;
  s.music_root = fs::path("/m/caf\xE9");
  EXPECT_FALSE(save_settings(data_, s));
  EXPECT_FALSE(fs::exists(data_ / "settings.json"));
}

TEST_F(SettingsFile, InboxAndLibraryAreStoredOnlyWhereTheyDiffer) {
  EXPECT_FALSE(stored_folder_form("/m", "/m/Inbox", "Inbox"));
  EXPECT_FALSE(stored_folder_form("/m", "/m/Inbox/", "Inbox"));
  EXPECT_FALSE(stored_folder_form("/m", "/m//Inbox", "Inbox"));
  EXPECT_EQ(stored_folder_form("/m", "/other/Inbox", "Inbox"), fs::path("/other/Inbox"));
  EXPECT_EQ(stored_folder_form("/m", "/m/inbox", "Inbox"), fs::path("/m/inbox"));

  Paths p = load();
  ASSERT_TRUE(set_settings_paths(p, music_));
  EXPECT_EQ(read_file(data_ / "settings.json"), R"({"music_root":")" + music_.string() + R"(","hands_off":false})");
  ASSERT_TRUE(set_settings_library(p, dir_ / "Lib"));
  EXPECT_EQ(std::get<Settings>(read_settings_file(data_ / "settings.json")).library, dir_ / "Lib");
  EXPECT_EQ(load().library, dir_ / "Lib");
}

TEST_F(SettingsFile, OlderReadInPlaceModeBecomesTheInbox) {
  write_file(data_ / "settings.json", R"({"music_root":")" + music_.string() + R"(","hands_off":true})");
  const Paths p = load();
  EXPECT_FALSE(p.hands_off);
  EXPECT_FALSE(folders::hands_off());
  EXPECT_EQ(p.music_root, music_);
  EXPECT_EQ(p.inbox, music_);
  EXPECT_EQ(p.library, dir_ / "Default" / "Library");
  EXPECT_TRUE(p.legacy_rules_pending);
  EXPECT_TRUE(p.legacy_store_pending);
  EXPECT_EQ(said_, "paths: left the read-in-place mode (0.3.12): the music folder is now the Inbox\n");
  EXPECT_EQ(load(), p);  // saved that way: the next load changes nothing
  EXPECT_EQ(said_, "");

  // Without a music folder, Hands-off simply goes off.
  write_file(data_ / "settings.json", R"({"music_root":null,"hands_off":true})");
  EXPECT_FALSE(load().hands_off);
  EXPECT_FALSE(std::get<Settings>(read_settings_file(data_ / "settings.json")).hands_off);
}

TEST_F(SettingsFile, ScanRoots) {
  Paths p;
  p.music_root = "/m";
  p.inbox = "/m/Inbox";
  p.library = "/m/Library";
  EXPECT_EQ(scan_roots(p), (std::vector<fs::path>{"/m/Library", "/m/Inbox"}));
  p.library = "/m/Inbox/Library";
  EXPECT_EQ(scan_roots(p), (std::vector<fs::path>{"/m/Inbox"}));
  p.library = "/m/Inbox";
  EXPECT_EQ(scan_roots(p), (std::vector<fs::path>{"/m/Inbox"}));
  p.library = "/M/INBOX/Library";  // letter case counts: another folder
  EXPECT_EQ(scan_roots(p), (std::vector<fs::path>{"/M/INBOX/Library", "/m/Inbox"}));
  p.hands_off = true;
  EXPECT_EQ(scan_roots(p), (std::vector<fs::path>{"/m"}));
}

TEST_F(SettingsFile, DefaultMusicFolder) {
  EXPECT_EQ(default_music_root(base::MapEnv(Vars{{"TOLVAR_DEFAULT_ROOT", "/d"}})), fs::path("/d"));
  base::MapEnv env(Vars{{"TOLVAR_DEFAULT_ROOT", ""}, {"HOME", dir_.path().string()}});
  EXPECT_EQ(default_music_root(env), dir_ / "Music" / "Tolvar");
  write_file(dir_ / ".config" / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
  EXPECT_EQ(default_music_root(env), dir_ / "Tunes" / "Tolvar");
  auto none = default_music_root(base::MapEnv{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no Music dir");
}

TEST_F(SettingsFile, EnsureFoldersGoesThroughTheWriteGuard) {
  Paths p = load();
  p.inbox = music_ / "Inbox";
  p.library = data_ / "Library";  // the data folder is always writable
  folders::set_write_into_files(false);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(ensure_folders(p));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "paths: " + p.inbox.string() + " not created (" + p.inbox.string() +
                      "); it's made by the first Move to Library\n");
  EXPECT_FALSE(fs::exists(p.inbox));
  EXPECT_TRUE(fs::is_directory(p.library));

  // With "Write into files" on, the first failure ends it.
  folders::set_write_into_files(true);
  write_file(music_, "a file where the folder should be");
  p.library = dir_ / "Library";
  EXPECT_FALSE(ensure_folders(p));
  EXPECT_FALSE(fs::exists(p.library));
  fs::remove(music_);
  ASSERT_TRUE(ensure_folders(p));
  EXPECT_TRUE(fs::is_directory(p.inbox));
  EXPECT_TRUE(fs::is_directory(p.library));
}

TEST_F(SettingsFile, ContainerMoveCarriesTheFoldersAndTheLibraryAlong) {
  const std::string old_prefix = "/Users/u/Library/Containers/Data/Application/OLD";
  data_ = dir_ / "Containers" / "Data" / "Application" / "NEW" / "Tolvar";
  const std::string new_prefix = (dir_ / "Containers" / "Data" / "Application" / "NEW").string();
  {
    fs::create_directories(data_);
    auto store = core::store::Store::open(data_ / "library.db");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, 1, 1, 'new')",
                                    old_prefix + "/Music/a.flac"));
  }
  write_file(data_ / "settings.json", R"({"music_root":")" + old_prefix + R"(/Music","hands_off":false,"inbox":"/else/In"})");
  const Paths p = load();
  EXPECT_EQ(p.music_root, new_prefix + "/Music");
  EXPECT_EQ(p.inbox, "/else/In");  // no prefix: left alone
  EXPECT_EQ(said_, "paths: app container moved " + old_prefix + " -> " + new_prefix +
                       "; settings saved Ok(()); store paths Ok(1)\n");
  auto store = core::store::Store::open(data_ / "library.db");
  EXPECT_EQ(store->db().query_one<std::string>("SELECT path FROM tracks").value_or(""), new_prefix + "/Music/a.flac");
}

}  // namespace
}  // namespace tolvar::engine::settings
