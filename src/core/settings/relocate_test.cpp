#include "core/settings/relocate.h"

#include <gtest/gtest.h>

#include "base/testing/files.h"
#include "core/folders/folder_state.h"
#include "core/folders/volumes.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::settings {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

TEST(PathKeys, CompareWithoutCaseOrSeparatorKind) {
  EXPECT_EQ(path_key("/Music/ROCK/"), "\\music\\rock");
  EXPECT_EQ(path_key("/"), "");
  const struct {
    const char* a;
    const char* b;
    bool within;
  } cases[] = {
      {"/a/b/", "/a/b", true},  {"/A/b", "/a/B/", true}, {"/a/B/", "/A/b", true}, {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},    {"/a/b/c", "/a/b", true}, {"/x", "/", true},      {"/Music/Rock", "/music", true},
      {"/ÄRGER/x", "/ärger", true}, {"/musicals", "/music", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path_text(c.a, c.b), c.within) << c.a << " in " << c.b;
}

class Relocate : public ::testing::Test {
 protected:
  ~Relocate() override { folders::detail::reset_folder_state_for_tests(); }
  fs::path root() const { return dir_ / "root"; }
  void file(const std::string& rel, std::size_t size = 3) { write_file(root() / rel, std::string(size, 'x')); }
  tolvar::testing::TempDir dir_;
};

TEST_F(Relocate, WalksLeaveOutLinksHalfCopiesNestedAndProtectedFolders) {
  file("a/b.flac", 5);
  file("a-b.flac", 7);
  file("song.flac.tolvar-part");
  file("song.flac.TOLVAR-PART", 2);
  file(".tolvar-part", 1);
  file("Nested/n.mp3");
  file("Private/p.mp3");
  file("Private/half.tolvar-part");
  file("deep/1/2/3/4/x.ogg", 4);
  write_file(dir_ / "outside" / "o.mp3", "o");
  fs::create_directory_symlink(dir_ / "outside", root() / "link-out");
  fs::create_directory_symlink(root() / "a", root() / "link-in");
  fs::create_symlink(root() / "a-b.flac", root() / "file-link.flac");
  folders::set_protected_folders({(root() / "private").string()});  // letter case doesn't matter

  const auto walk = walk_folder(root(), {root() / "nested/"});
  const std::vector<FileSize> want = {{root() / ".tolvar-part", 1},          {root() / "a" / "b.flac", 5},
                                      {root() / "a-b.flac", 7},              {root() / "deep/1/2/3/4/x.ogg", 4},
                                      {root() / "song.flac.TOLVAR-PART", 2}};
  EXPECT_EQ(walk.files, want);
  EXPECT_EQ(walk.skipped, (std::vector<fs::path>{root() / "Nested", root() / "Private"}));
  EXPECT_EQ(list_files(root()).size(), 6u);  // the nested folder's file too

  // The root itself is read even when protected; the folders in it aren't.
  folders::set_protected_folders({root().string()});
  EXPECT_EQ(walk_folder(root(), {}).files.size(), 3u);
  folders::set_protected_folders({(root() / "Private").string()});

  EXPECT_EQ(sweep_half_copies(root(), {}), 1u);
  EXPECT_FALSE(fs::exists(root() / "song.flac.tolvar-part"));
  EXPECT_TRUE(fs::exists(root() / "Private/half.tolvar-part"));
  EXPECT_TRUE(fs::exists(root() / "song.flac.TOLVAR-PART"));

  const auto none = walk_folder(dir_ / "missing", {});
  EXPECT_TRUE(none.files.empty() && none.skipped.empty());
  EXPECT_EQ(sweep_half_copies(dir_ / "missing", {}), 0u);
}

TEST_F(Relocate, SweepingAskTheWriteGuard) {
  file("x.mp3.tolvar-part");
  folders::set_write_into_files(false);  // no scope is open on this thread
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sweep_half_copies(root(), {}), 0u);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("relocate: couldn't remove the half copy"), std::string::npos);
  EXPECT_TRUE(fs::exists(root() / "x.mp3.tolvar-part"));
}

TEST_F(Relocate, EstimatesCountBytesAndLongPaths) {
  for (int i = 0; i < 10; ++i) file("f" + std::to_string(i) + ".mp3", 1000);
  const auto same = estimate_move(root(), dir_ / "to", {});
  EXPECT_TRUE(same.same_drive);
  EXPECT_EQ(same.file_count, 10u);
  EXPECT_EQ(same.total_bytes, 10'000u);
  EXPECT_EQ(same.needed_bytes, 0u);
  EXPECT_TRUE(same.free_space.has_value());

  // /dev/shm is a tmpfs, another drive than the temporary folder.
  if (fs::is_directory("/dev/shm") && !folders::same_local_volume("/dev/shm", dir_.path())) {
    const auto across = estimate_move(root(), "/dev/shm/tolvar-never-made", {});
    EXPECT_FALSE(across.same_drive);
    EXPECT_EQ(across.needed_bytes, 1'000'010'000u);
  }

  // Destinations of exactly 260 and 261 UTF-16 units; a character outside the
  // Basic Multilingual Plane counts twice.
  const fs::path to = "/t";
  const auto name_for = [&](std::size_t total, const std::string& tail) {
    // "/t/" + a folder of 200 + "/" + a name ending in tail; no component
    // may pass the file system's 255 bytes.
    return std::string(200, 'd') + "/" + std::string(total - 3 - 201 - utf16_length(tail), 'n') + tail;
  };
  fs::remove_all(root());
  file(name_for(260, ".mp3"));
  file(name_for(261, ".mp3"));
  file(name_for(261, "\xF0\x9F\x8E\xB5.mp3"));  // 🎵: two units
  EXPECT_EQ(estimate_move(root(), to, {}).long_paths, 2u);
}

}  // namespace
}  // namespace tolvar::core::settings
