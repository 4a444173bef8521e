#include "engine/settings/places.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/testing/files.h"
#include "core/folders/folder_state.h"
#include "core/settings/settings_test_support.h"
#include "core/settings/view_prefs.h"
#include "core/testing/temp_dir.h"
#include "engine/job_queue.h"
#include "engine/settings/music_folders.h"

namespace tolvar::engine::settings {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using core::settings::PendingMove;

class Places : public ::testing::Test {
 protected:
  ~Places() override {
    set_scan_delay_for_tests({});
    detail::reset_places_for_tests();
    engine::detail::reset_queue_state_for_test();
    core::folders::detail::reset_folder_state_for_tests();
  }
  tolvar::testing::TempDir dir_;
  core::settings::testing_support::ScopedSettingsFolder folder_{dir_ / "Tolvar"};
};

TEST_F(Places, TheStorePathHidesADatabaseThatIsGone) {
  test_support::write_file(dir_ / "library.db", "");
  set_store_path(dir_ / "library.db");
  EXPECT_EQ(store_path(), dir_ / "library.db");
  fs::remove(dir_ / "library.db");
  EXPECT_EQ(store_path(), std::nullopt);
}

TEST_F(Places, PlacesGoToTheWriteGuardWithAnUnfinishedMovesFolders) {
  ASSERT_TRUE(core::settings::write_pending_move(PendingMove{"/old/In", "/new/In", 0, 0, false}));
  set_engine_places("/new/In", "/m/Lib", fs::path("/old/In"));  // already a root: not twice
  EXPECT_EQ(place_roots("/new/In", false), (std::vector<fs::path>{"/new/In", "/old/In"}));
  EXPECT_TRUE(core::folders::in_managed_folder("/old/In/a.mp3"));
  EXPECT_TRUE(core::folders::in_managed_folder("/new/In/a.mp3"));
  EXPECT_TRUE(core::folders::in_excluded_folder("/m/Lib/a.mp3"));
  EXPECT_EQ(engine_places(), (std::pair<fs::path, fs::path>{"/new/In", "/m/Lib"}));
  set_engine_places("/new/In", "/m/Lib", fs::path("/drop/here"));
  EXPECT_TRUE(core::folders::in_managed_folder("/drop/here/x.mp3"));

  ASSERT_TRUE(save_music_folders({"/a"}));
  const auto roots = music_roots("/a", "/b");
  EXPECT_EQ(roots.roots, (std::vector<fs::path>{"/a", "/b", "/a"}));
}

TEST_F(Places, PendingMovesBlockAllButTheirOwnTarget) {
  const PendingMove forward{"/from", "/to", 0, 0, true, false};
  const PendingMove back{"/from", "/to", 0, 0, true, true};
  const struct {
    bool asked_move;
    bool library;
    const char* folder;
    const PendingMove& record;
    bool blocks;
  } cases[] = {
      {true, true, "/to", forward, false},  {true, true, "/TO/", forward, false}, {true, true, "/from", forward, true},
      {true, true, "/from", back, false},   {true, true, "/to", back, true},     {false, true, "/to", forward, true},
      {true, false, "/to", forward, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pending_move_blocks(c.asked_move, c.library, c.folder, c.record), c.blocks) << c.folder;
  }
}

TEST_F(Places, AlbumsAreCountedByFolderWithDiscFoldersFolded) {
  EXPECT_EQ(count_albums({"/m/A/1.flac", "/m/A/2.FLAC", "/m/a/3.mp3", "/m/B/CD 1/1.mp3", "/m/B/cd-2/1.mp3",
                          "/m/C/Disc_3/1.ogg", "/m/D/cd1/1.mp3", "/m/E/cover.jpg", "/m/F/disk.x/1.mp3"}),
            5u);  // A, B, C, D/cd1 (no separator: an album of its own), F/disk.x
}

TEST_F(Places, TheScanAtStartFollowsItsSwitches) {
  // The thread notes its wait and then waits till the process ends: it is
  // detached and must touch nothing of the test's.
  static auto* const waits = new std::atomic<int>(0);
  set_scan_delay_for_tests([](std::chrono::milliseconds d) {
    if (d == std::chrono::seconds(2)) waits->fetch_add(1);
    static auto* const never_lock = new std::mutex;
    static auto* const never = new std::condition_variable;
    std::unique_lock lock(*never_lock);
    never->wait(lock, [] { return false; });
  });

  ASSERT_TRUE(core::settings::view_pref_write("watch_folders", json(false)));
  EXPECT_FALSE(start_scan_at_start());

  set_scan_on_start();
  EXPECT_EQ(core::settings::view_pref("scan_on_start"), json(true));
  EXPECT_TRUE(take_scan_on_start());
  EXPECT_EQ(core::settings::view_pref("scan_on_start"), json());
  EXPECT_FALSE(take_scan_on_start());

  ASSERT_TRUE(core::settings::view_pref_write("watch_folders", json("off")));  // not a boolean: still on
  EXPECT_TRUE(start_scan_at_start());
  while (waits->load() == 0) std::this_thread::yield();  // the thread started and waits its two seconds
}

}  // namespace
}  // namespace tolvar::engine::settings
