#include "core/folders/volumes.h"

#include <gtest/gtest.h>

#include "core/folders/folder_state.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::folders {
namespace {

namespace fs = std::filesystem;

class FolderState : public ::testing::Test {
 protected:
  ~FolderState() override { detail::reset_folder_state_for_tests(); }
};

TEST_F(FolderState, ManagedFoldersFollowHandsOffAndExclusions) {
  EXPECT_FALSE(settings_data_folder());
  set_managed_roots({"/music/"});
  EXPECT_TRUE(in_managed_folder("/music/a.flac"));  // a root given with a trailing slash
  EXPECT_FALSE(in_managed_folder("/music"));        // the root itself isn't under it

  set_excluded_roots({"/music/Private"});
  EXPECT_FALSE(in_managed_folder("/music/Private/a.flac"));
  EXPECT_TRUE(in_excluded_folder("/music/Private/a.flac"));
  EXPECT_TRUE(in_managed_folder("/music/private/a.flac"));  // letter case counts: another folder
  EXPECT_FALSE(in_managed_folder("/musical/a.flac"));       // whole names only

  set_hands_off(true, "/data/Tolvar");
  EXPECT_EQ(settings_data_folder(), fs::path("/data/Tolvar"));
  EXPECT_FALSE(in_managed_folder("/music/a.flac"));
}

TEST_F(FolderState, ProtectedFolderTests) {
  set_protected_folders({"/music/a/"});
  EXPECT_TRUE(in_protected_folder("/music/a"));
  EXPECT_TRUE(in_protected_folder("/Music/A/b.flac"));
  EXPECT_FALSE(in_protected_folder("/music/ab"));
  EXPECT_TRUE(overlaps_protected_folder("/music"));  // holds one
  EXPECT_FALSE(overlaps_protected_folder("/other"));
}

TEST_F(FolderState, ProtectedListComesFromTheInstalledLoader) {
  int loads = 0;
  install_protected_folders_loader([&] {
    ++loads;
    return std::vector<std::string>{"/kept"};
  });
  EXPECT_TRUE(in_protected_folder("/kept/x"));
  EXPECT_TRUE(in_protected_folder("/kept/y"));
  EXPECT_EQ(loads, 1);
}

class Volumes : public testing::StoreTest {};

TEST_F(Volumes, NearestExistingAndFreeSpaceOfAFolderNotMadeYet) {
  const fs::path future = dir() / "not" / "yet";
  EXPECT_EQ(nearest_existing(future), dir().path());
  const auto there = free_space(future);
  const auto here = free_space(dir().path());
  ASSERT_TRUE(there && here);
  // The same volume; other work on the disk may move the figure a little between the two reads.
  const auto gap = *there > *here ? *there - *here : *here - *there;
  EXPECT_LT(gap, 256ull << 20);
}

TEST_F(Volumes, TwoFoldersOfOneLocalDiskShareAVolume) {
  fs::create_directories(dir() / "a");
  EXPECT_TRUE(same_local_volume(dir() / "a", dir() / "b" / "later"));
  EXPECT_FALSE(same_local_volume(dir() / "a", "/proc/self"));
  EXPECT_TRUE(is_network_volume("\0"));  // can't be asked
}

TEST_F(Volumes, SongsUnderAFolderCountsTheLibrarysTracks) {
  add_track("/music/Rock/a.flac");
  add_track("/music/rock/b.flac");
  add_track("/music/Jazz/c.flac");
  add_track("/music/Rock/d.flac", "remote");
  EXPECT_EQ(songs_under_folder(dir() / "library.db", "/Music/Rock"), 2u);
  EXPECT_EQ(songs_under_folder(std::nullopt, "/music"), 0u);
  EXPECT_EQ(songs_under_folder(dir() / "absent.db", "/music"), 0u);
  EXPECT_FALSE(fs::exists(dir() / "absent.db"));
}

}  // namespace
}  // namespace tolvar::core::folders
