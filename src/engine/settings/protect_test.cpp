#include "engine/settings/protect.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/testing/files.h"
#include "base/whole_file.h"
#include "core/folders/folder_state.h"
#include "core/settings/pending_move.h"
#include "core/settings/settings_test_support.h"
#include "core/settings/view_prefs.h"
#include "core/testing/temp_dir.h"
#include "engine/settings/settings_file.h"
#include "engine/settings/start_steps.h"

namespace tolvar::engine::settings {
namespace {

namespace fs = std::filesystem;
namespace folders = core::folders;
using json = nlohmann::json;
using test_support::read_file;

class Protect : public ::testing::Test {
 protected:
  Protect() {
    for (const auto* f : {"Music/Inbox/Sub", "Music/Library/Rock", "Watched", "Private/Sub", "a/b", "Elsewhere"})
      fs::create_directories(dir_ / f);
    fs::create_directories(data_);
    Settings s;
    s.music_root = dir_ / "Music";
    EXPECT_TRUE(save_settings(data_, s));
    folders::install_protected_folders_loader([] { return std::optional(load_protected_folders()); });
    EXPECT_TRUE(core::settings::view_pref_write("music_folders", json::array({(dir_ / "Watched").string()})));
    state_.protected_note = "old note";
  }
  ~Protect() override { folders::detail::reset_folder_state_for_tests(); }

  std::string save(const fs::path& folder) {
    auto r = protect_folder_save(state_, folder);
    EXPECT_TRUE(r) << r.error().chain();
    EXPECT_EQ(state_.protected_note, r.value_or(""));
    return r.value_or("");
  }
  void store(const json& list) { ASSERT_TRUE(core::settings::view_pref_write("protected_folders", list)); }

  tolvar::testing::TempDir dir_;
  fs::path data_ = dir_ / "Tolvar";
  core::settings::testing_support::ScopedSettingsFolder folder_{data_};
  SettingsScreenState state_;
};

TEST_F(Protect, RefusedWhileAFolderMoveIsClaimedRecordedOrRunning) {
  const auto refused_now = [&] {
    auto r = protect_folder_save(state_, dir_ / "Private");
    auto u = unprotect_folder(state_, dir_ / "Private");
    return !r && r.error().text() == "A folder move is running. Try again once it finishes." && !u &&
           u.error().text() == r.error().text();
  };
  state_.place_busy = true;
  EXPECT_TRUE(refused_now());
  state_.place_busy = false;
  ASSERT_TRUE(core::settings::write_pending_move(core::settings::PendingMove{dir_ / "a", dir_ / "b"}));
  EXPECT_TRUE(refused_now());
  ASSERT_TRUE(core::settings::write_pending_move(std::nullopt));
  folders::set_place_move_running(true);
  EXPECT_TRUE(refused_now());
  folders::set_place_move_running(false);
  {
    std::lock_guard lock(folder_move_state().lock);
    folder_move_state().running = true;
  }
  EXPECT_TRUE(refused_now());
  {
    std::lock_guard lock(folder_move_state().lock);
    folder_move_state().running = false;
  }
  EXPECT_EQ(state_.protected_note, "old note");
  EXPECT_FALSE(core::settings::view_pref("protected_folders"));
}

TEST_F(Protect, ChecksBeforeAFolderIsAdded) {
  const std::string library = "Not added: that's your Library, or holds it or sits in it. Tolvar would lose its songs.";
  const auto holds = [](const char* what) {
    return std::string("Not added: that folder is or holds ") + what + ". Remove that first, or pick a folder inside it.";
  };
  const struct {
    fs::path folder;
    std::string answer;
  } cases[] = {
      {"relative/folder", "Pick a whole folder."},
      {dir_ / "missing", "Pick a whole folder."},
      {dir_ / "Music" / "Library", library},
      {dir_ / "Music" / "library" / "rock", library},  // letter case doesn't matter
      {dir_ / "Music", library},
      {dir_ / "Watched", holds("a monitored folder")},
      {dir_ / "Music" / "Inbox" / "Sub", "Added. Tolvar stays out of it from now on."},  // inside the Inbox: fine
      {dir_ / "Private" / "Sub", "Added. Tolvar stays out of it from now on."},
      {dir_ / "Private" / "Sub", "Tolvar already stays out of " + (dir_ / "Private" / "Sub").string() + "."},
  };
  fs::create_directories(dir_ / "Music" / "library" / "rock");  // a case-sensitive file system has both
  for (const auto& c : cases) EXPECT_EQ(save(c.folder), c.answer) << c.folder;
  // The Inbox itself, once it isn't inside the Library's parent check: a folder holding only the Inbox.
  Settings s;
  s.music_root = dir_ / "Music";
  s.inbox = dir_ / "Elsewhere" / "In";
  fs::create_directories(*s.inbox);
  ASSERT_TRUE(save_settings(data_, s));
  EXPECT_EQ(save(dir_ / "Elsewhere"), holds("your Inbox"));
  EXPECT_EQ(protected_folders_or_empty(),
            (std::vector<std::string>{(dir_ / "Music/Inbox/Sub").string(), (dir_ / "Private/Sub").string()}));
  EXPECT_TRUE(folders::in_protected_folder(dir_ / "Private" / "Sub" / "a.flac"));
}

TEST_F(Protect, TheStoredListIsComparedWithoutCaseButUnprotectedByExactComponents) {
  store(json::array({7, "", "  "}));
  EXPECT_TRUE(protected_folders_or_empty().empty());

  store(json::array({"/music"}));
  ASSERT_TRUE(add_protected_folder("/Music/Rock"));  // held already: unchanged, but written
  EXPECT_EQ(protected_folders_or_empty(), std::vector<std::string>{"/music"});

  store(json::array({"/a/b"}));
  ASSERT_TRUE(add_protected_folder("/a"));
  EXPECT_EQ(protected_folders_or_empty(), (std::vector<std::string>{"/a/b", "/a"}));

  store(json::array({"/a"}));
  auto u = unprotect_folder(state_, "/A/");
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().text(), "That folder isn't in the list any more.");
  ASSERT_TRUE(remove_protected_folder("/A/"));
  EXPECT_TRUE(protected_folders_or_empty().empty());

  store(json::array({dir_.path().string() + "/Private/"}));
  EXPECT_EQ(unprotect_folder(state_, dir_ / "Private").value_or(""),
            "Removed. Tolvar reads that folder again if it's inside one it scans.");
  EXPECT_EQ(state_.protected_note, "Removed. Tolvar reads that folder again if it's inside one it scans.");
  EXPECT_EQ(core::settings::view_pref("protected_folders"), json::array());

  store(json::array({"/"}));
  EXPECT_TRUE(folders::in_protected_folder("/any/where"));
}

TEST_F(Protect, AnUnreadablePreferenceFileIsNeverSavedOver) {
  // Past the reader's cap: there, but it can't be read.
  {
    std::ofstream(data_ / "view.json") << R"({"protected_folders": ["/kept"]})";
  }
  fs::resize_file(data_ / "view.json", base::kWholeFileMaxBytes + 1);
  const auto before = read_file(data_ / "view.json");

  EXPECT_TRUE(load_protected_folders().empty());  // nothing gathered is written
  const std::string answer = save(dir_ / "Private");
  EXPECT_EQ(answer.rfind("Tolvar stays out of it until it closes, but couldn't save that (", 0), 0u) << answer;
  EXPECT_TRUE(folders::in_protected_folder(dir_ / "Private" / "a.flac"));
  ASSERT_FALSE(remove_protected_folder(dir_ / "Elsewhere"));
  EXPECT_TRUE(folders::in_protected_folder(dir_ / "Private" / "a.flac"));  // the running list kept it
  EXPECT_TRUE(read_file(data_ / "view.json") == before);
}

TEST_F(Protect, TheFirstListKeepsOnlyWhatAnEarlierBuildStayedOutOf) {
  // There is no earlier build: the candidates give nothing, nothing is
  // written, and every start gathers again.
  EXPECT_TRUE(load_protected_folders().empty());
  EXPECT_FALSE(core::settings::view_pref("protected_folders"));
  EXPECT_EQ(folders::loaded_protected_folders(), std::vector<std::string>{});
  store(json::array({"/kept"}));
  EXPECT_EQ(load_protected_folders(), std::vector<std::string>{"/kept"});
}

TEST_F(Protect, TheReadInPlaceModeSwitchesTheToDoRulesOnce) {
  Settings s;
  s.music_root = dir_ / "Music";
  s.legacy_rules_pending = true;
  ASSERT_TRUE(save_settings(data_, s));
  ::testing::internal::CaptureStderr();
  switch_todo_rules(data_);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("to do: switched off the read-in-place mode"),
            std::string::npos);
  EXPECT_EQ(core::settings::view_pref("todo.write_files"), json(false));
  EXPECT_EQ(core::settings::view_pref("todo.art"), json("none"));
  EXPECT_EQ(core::settings::view_pref("todo.rule.missing_tracks"), json("off"));
  EXPECT_EQ(core::settings::view_pref("todo.rule.slot_song"), json("off"));
  EXPECT_FALSE(folders::write_into_files());
  auto loaded = load_settings(data_);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->legacy_rules_pending);
}

}  // namespace
}  // namespace tolvar::engine::settings
