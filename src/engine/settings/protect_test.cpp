#include "engine/settings/protect.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/folders/folder_state.h"
#include "core/testing/temp_dir.h"
#include "engine/settings/settings_file.h"
#include "engine/settings/view_prefs.h"

namespace tolvar::engine::settings {
namespace {

namespace fs = std::filesystem;
namespace folders = core::folders;

class Protect : public ::testing::Test {
 protected:
  Protect() : data_(dir_ / "Tolvar"), music_(dir_ / "Music") {
    fs::create_directories(data_);
    Settings s;
    s.music_root = music_;
    EXPECT_TRUE(save_settings(data_, s));
    folders::set_hands_off(false, data_);
    install_protected_folders_loader();
    EXPECT_TRUE(view_pref_write("music_folders", nlohmann::json::array({(dir_ / "Watched").string()})));
    state_.status = "old status";
  }
  ~Protect() override { folders::detail::reset_folder_state_for_tests(); }

  std::string save(const fs::path& folder) {
    auto r = protect_folder_save(state_, folder);
    EXPECT_TRUE(r) << r.error().chain();
    EXPECT_EQ(state_.status, r.value_or(""));
    return r.value_or("");
  }

  testing::TempDir dir_;
  fs::path data_, music_;
  SettingsScreenState state_;
};

TEST_F(Protect, RefusedWhileTheMusicFoldersMove) {
  auto job = std::make_shared<FolderMoveState>();
  state_.move_job = job;
  const auto refused_now = [&] {
    auto r = protect_folder_save(state_, dir_ / "Private");
    return !r && r.error().text() == "A folder move is running. Try again once it finishes.";
  };
  job->set_running(true);
  EXPECT_TRUE(refused_now());
  job->set_running(false);
  state_.move_running = true;
  EXPECT_TRUE(refused_now());
  state_.move_running = false;
  folders::set_place_move_running(true);
  EXPECT_TRUE(refused_now());
  EXPECT_EQ(state_.status, "old status");
  EXPECT_TRUE(folders::protected_folders().empty());
}

TEST_F(Protect, ValidationAnswers) {
  const std::string library_sentence =
      "Not added: that's your Library, or holds it or sits in it. Tolvar would lose its songs.";
  struct Case {
    fs::path folder;
    std::string status;
  };
  const Case cases[] = {
      {"relative/folder", "Pick a whole folder."},
      {music_ / "Library", library_sentence},
      {music_ / "library" / "Rock", library_sentence},
      {dir_.path(), library_sentence},
      {music_ / "Inbox", "Not added: that folder is or holds your Inbox. Remove that first, or pick a folder inside it."},
      {dir_ / "Watched", "Not added: that folder is or holds a monitored folder. Remove that first, or pick a folder inside it."},
  };
  for (const auto& c : cases) EXPECT_EQ(save(c.folder), c.status) << c.folder;
  EXPECT_TRUE(folders::protected_folders().empty());
}

TEST_F(Protect, AddedFoldersAreSavedAndNotAddedTwice) {
  EXPECT_EQ(save(dir_ / "Private"), "Added. Tolvar stays out of it from now on.");
  EXPECT_TRUE(folders::in_protected_folder(dir_ / "Private" / "a.flac"));
  EXPECT_EQ(protected_folders_pref(), std::vector<std::string>{(dir_ / "Private").string()});

  const fs::path sub = dir_ / "Private" / "Sub";
  EXPECT_EQ(save(sub), "Tolvar already stays out of " + sub.string() + ".");
  EXPECT_EQ(protected_folders_pref()->size(), 1u);
}

TEST_F(Protect, AFolderThatCantBeSavedIsStillProtectedThisRun) {
  std::ofstream(data_ / "view.json") << "not json";
  const std::string status = save(dir_ / "Private");
  EXPECT_EQ(status.rfind("Tolvar stays out of it until it closes, but couldn't save that (", 0), 0u) << status;
  EXPECT_TRUE(folders::in_protected_folder(dir_ / "Private" / "a.flac"));
}

}  // namespace
}  // namespace tolvar::engine::settings
