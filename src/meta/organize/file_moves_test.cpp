#include "base/testing/files.h"
#include "meta/organize/file_moves.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "base/file_meta.h"
#include "core/folders/folder_state.h"
#include "core/folders/guarded_ops.h"
#include "core/testing/temp_dir.h"
#include "meta/organize/other_file_system_for_tests.h"
#include "meta/organize/side_files.h"

namespace tolvar::meta::organize {
namespace {

using ::tolvar::test_support::names_in;
using ::tolvar::test_support::read_file;
using ::tolvar::test_support::write_file;

namespace fs = std::filesystem;
namespace folders = core::folders;

std::uint64_t inode_of(const fs::path& p) { return base::read_file_meta(p)->inode; }

// What the scripted hook does in place of the real call; by default it
// leaves every call to the file system.
struct Script {
  bool rename_crosses_devices = false;
  bool short_copy = false;
  fs::path busy;  // removing this file fails
};

class ScriptedHook final : public folders::FileOpsHook {
 public:
  explicit ScriptedHook(Script* s) : s_(s) {}
  std::optional<base::Result<void>> rename(const fs::path& from, const fs::path& to) override {
    // Stands for another file system: renames within one folder still work.
    if (s_->rename_crosses_devices && from.parent_path() != to.parent_path()) {
      return base::fail(std::errc::cross_device_link, "Invalid cross-device link");
    }
    return std::nullopt;
  }
  std::optional<base::Result<std::uint64_t>> copy_file(const fs::path& from, const fs::path& to) override {
    if (!s_->short_copy) return std::nullopt;
    const std::string all = read_file(from);
    ::tolvar::test_support::write_file(to, all.substr(0, all.size() / 2));
    return all.size() / 2;
  }
  std::optional<base::Result<void>> remove_file(const fs::path& p) override {
    if (p == s_->busy) return base::fail(std::errc::device_or_resource_busy, "Device or resource busy");
    return std::nullopt;
  }

 private:
  Script* s_;
};

class FileMoves : public ::testing::Test {
 protected:
  FileMoves() { folders::set_protected_folders({}); }
  ~FileMoves() override {
    folders::detail::reset_folder_state_for_tests();
    folders::detail::remove_file_ops_hook_for_tests();
  }
  void script_hook() { ASSERT_TRUE(folders::install_file_ops_hook(std::make_unique<ScriptedHook>(&script_))); }

  testing::TempDir dir_;
  Script script_;
};

TEST_F(FileMoves, SameFileSystemIsOneRename) {
  const fs::path src = dir_ / "in" / "a.mp3";
  const fs::path dest = dir_ / "out" / "b.mp3";
  write_file(src, "song");
  fs::create_directories(dest.parent_path());
  const auto inode = inode_of(src);
  ASSERT_TRUE(copy_then_remove(src, dest));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read_file(dest), "song");
  EXPECT_EQ(inode_of(dest), inode);  // the same file, not a copy
}

TEST_F(FileMoves, NeverReplacesAFileAtTheDestination) {
  const fs::path src = dir_ / "a.mp3";
  const fs::path dest = dir_ / "b.mp3";
  write_file(src, "song");
  write_file(dest, "someone else's");
  auto r = copy_then_remove(src, dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), fmt::format("copy {} → {}: File exists", src.string(), dest.string()));
  EXPECT_EQ(read_file(src), "song");
  EXPECT_EQ(read_file(dest), "someone else's");
}

TEST_F(FileMoves, CopyAcrossFileSystemsCarriesContentAndPermissions) {
  test_support::OtherFileSystem other(dir_.path());
  if (!other.folder()) GTEST_SKIP() << "no second file system: " << other.why();
  const fs::path src = dir_ / "a.flac";
  const fs::path dest = *other.folder() / "Album" / "01 A.flac";
  std::string big(700 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  write_file(src, big);
  ::chmod(src.c_str(), 0640);
  fs::create_directories(dest.parent_path());
  ASSERT_NE(base::read_file_meta(src)->device, base::read_file_meta(dest.parent_path())->device);

  ASSERT_TRUE(copy_then_remove(src, dest));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read_file(dest), big);
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Back the other way onto a taken name: refused, both files as they were.
  write_file(src, "other");
  auto r = copy_then_remove(dest, src);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().find_kind<std::errc>() == std::errc::file_exists) << r.error().chain();
  EXPECT_EQ(read_file(src), "other");
  EXPECT_EQ(read_file(dest), big);
}

TEST_F(FileMoves, FailedCopiesLeaveTheSourceAndNoCopy) {
  script_hook();
  script_.rename_crosses_devices = true;
  const fs::path src = dir_ / "a.mp3";
  const fs::path dest = dir_ / "Album" / "b.mp3";
  write_file(src, "0123456789");
  fs::create_directories(dest.parent_path());

  // A copy shorter than its source is dropped.
  script_.short_copy = true;
  auto r = copy_then_remove(src, dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), fmt::format("copy of {} is incomplete", src.string()));
  EXPECT_EQ(read_file(src), "0123456789");
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(partial_path_for(dest)));

  // A source that can't be removed after copying: the copy goes again.
  script_.short_copy = false;
  script_.busy = src;
  r = copy_then_remove(src, dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), fmt::format("remove {}: Device or resource busy", src.string()));
  EXPECT_EQ(read_file(src), "0123456789");
  EXPECT_FALSE(fs::exists(dest));

  // Without the trouble the copy goes through: a new file, the source gone.
  script_.busy.clear();
  ASSERT_TRUE(copy_then_remove(src, dest));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read_file(dest), "0123456789");
}

TEST_F(FileMoves, HandsOffRefusesEveryStep) {
  const fs::path src = dir_ / "in" / "Track.mp3";
  const fs::path dest = dir_ / "out" / "01 T.mp3";
  write_file(src, "song");
  write_file(dir_ / "in" / "Track.lrc", "lyrics");
  write_file(dir_ / "left" / "cover.jpg", "jpg");
  fs::create_directories(dest.parent_path());
  folders::set_hands_off(true, dir_ / "data");

  auto r = copy_then_remove(src, dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), fmt::format("copy {} → {}", src.string(), dest.string()));
  EXPECT_TRUE(r.error().find_kind<std::errc>() == std::errc::permission_denied);
  EXPECT_TRUE(carry_companions(src, dest).empty());
  EXPECT_TRUE(tidy_after_move(dir_ / "left" / "gone.mp3", dest.parent_path(), dir_.path()).empty());
  EXPECT_EQ(names_in(dir_ / "in"), (std::set<std::string>{"Track.mp3", "Track.lrc"}));
  EXPECT_EQ(names_in(dir_ / "left"), (std::set<std::string>{"cover.jpg"}));
  EXPECT_TRUE(names_in(dest.parent_path()).empty());
}

TEST_F(FileMoves, CompanionsTakeTheNewStem) {
  const fs::path old_folder = dir_ / "Inbox" / "Rip";
  const fs::path new_folder = dir_ / "Library" / "Album";
  for (const char* name : {"Track.lrc", "TRACK.cue", "track.LOG", "cover.jpg", "Track.flac", "Track.pdf", "Track"})
    write_file(old_folder / name, name);
  fs::create_directory_symlink(old_folder, dir_ / "elsewhere");
  fs::create_symlink(dir_ / "elsewhere" / "cover.jpg", old_folder / "Track.png");  // a link stays
  write_file(new_folder / "01 Title.lrc", "an older one");

  auto carried = carry_companions(old_folder / "Track.mp3", new_folder / "01 Title.mp3");
  std::ranges::sort(carried);
  EXPECT_EQ(carried, (std::vector<fs::path>{new_folder / "01 Title (2).lrc", new_folder / "01 Title.LOG",
                                            new_folder / "01 Title.cue"}));
  EXPECT_EQ(read_file(new_folder / "01 Title (2).lrc"), "Track.lrc");
  EXPECT_EQ(read_file(new_folder / "01 Title.lrc"), "an older one");
  EXPECT_EQ(read_file(new_folder / "01 Title.cue"), "TRACK.cue");
  EXPECT_EQ(names_in(old_folder), (std::set<std::string>{"cover.jpg", "Track.flac", "Track.pdf", "Track", "Track.png"}));

  // Renaming within the folder under a stem that differs only in case.
  write_file(old_folder / "Track.txt", "notes");
  EXPECT_EQ(carry_companions(old_folder / "Track.mp3", old_folder / "TRACK.mp3"),
            (std::vector<fs::path>{old_folder / "TRACK.txt"}));
}

class TidyAfterMove : public FileMoves {
 protected:
  fs::path inbox() const { return dir_ / "Inbox"; }
  fs::path library() const { return dir_ / "Library"; }
  fs::path target() const { return library() / "Album"; }
};

TEST_F(TidyAfterMove, LastSongOutTakesTheSideFilesAndRemovesEmptyFolders) {
  const fs::path album = inbox() / "Artist" / "Album";
  write_file(album / "cover.jpg", "jpg");
  write_file(album / "rip.log", "log");
  write_file(album / "Scans" / "back.png", "png");
  write_file(album / "Scans" / "cover.tolvar-tmp.1.jpg", "being written");
  write_file(album / "Scans" / "nothing.pdf", "pdf");
  fs::create_directories(target());

  auto carried = tidy_after_move(album / "01.mp3", target(), inbox());
  std::ranges::sort(carried);
  EXPECT_EQ(carried, (std::vector<fs::path>{target() / "Scans" / "back.png", target() / "cover.jpg",
                                            target() / "rip.log"}));
  // Scans keeps what is no side file, so Album stays, and the walk stops.
  EXPECT_EQ(names_in(album), (std::set<std::string>{"Scans"}));
  EXPECT_EQ(names_in(album / "Scans"), (std::set<std::string>{"cover.tolvar-tmp.1.jpg", "nothing.pdf"}));

  fs::remove_all(album / "Scans");
  write_file(album / "folder.jpg", "jpg");
  carried = tidy_after_move(album / "01.mp3", target(), inbox());
  EXPECT_EQ(carried, (std::vector<fs::path>{target() / "folder.jpg"}));
  EXPECT_FALSE(fs::exists(album));
  EXPECT_FALSE(fs::exists(inbox() / "Artist"));
  EXPECT_TRUE(fs::is_directory(inbox()));  // never the root itself
}

TEST_F(TidyAfterMove, StopsWhereAFolderMustStay) {
  fs::create_directories(target());
  // Another song is still there.
  write_file(inbox() / "A" / "02.mp3", "song");
  write_file(inbox() / "A" / "cover.jpg", "jpg");
  EXPECT_TRUE(tidy_after_move(inbox() / "A" / "01.mp3", target(), inbox()).empty());
  EXPECT_EQ(names_in(inbox() / "A"), (std::set<std::string>{"02.mp3", "cover.jpg"}));

  // A song three levels down still counts.
  write_file(inbox() / "B" / "cover.jpg", "jpg");
  write_file(inbox() / "B" / "x" / "y" / "z" / "song.OGG", "song");
  EXPECT_TRUE(tidy_after_move(inbox() / "B" / "01.mp3", target(), inbox()).empty());

  // A file that is no side file keeps the folder, after its cover has gone.
  write_file(inbox() / "C" / "cover.png", "png");
  write_file(inbox() / "C" / "notes.pdf", "pdf");
  EXPECT_EQ(tidy_after_move(inbox() / "C" / "01.mp3", target(), inbox()),
            (std::vector<fs::path>{target() / "cover.png"}));
  EXPECT_EQ(names_in(inbox() / "C"), (std::set<std::string>{"notes.pdf"}));

  // The song moved into a subfolder of its own folder.
  write_file(library() / "D" / "cover.jpg", "jpg");
  EXPECT_TRUE(tidy_after_move(library() / "D" / "01.mp3", library() / "D" / "Disc 1", library()).empty());
  EXPECT_TRUE(fs::exists(library() / "D" / "cover.jpg"));

  // Parked duplicates are never touched.
  write_file(inbox() / "Duplicates" / "E" / "cover.jpg", "jpg");
  EXPECT_TRUE(tidy_after_move(inbox() / "Duplicates" / "E" / "01.mp3", target(), inbox()).empty());
  EXPECT_TRUE(fs::exists(inbox() / "Duplicates" / "E" / "cover.jpg"));

  // Nor is a protected folder, nor a folder outside the root.
  write_file(inbox() / "Kept" / "cover.jpg", "jpg");
  folders::set_protected_folders({(inbox() / "Kept").string()});
  EXPECT_TRUE(tidy_after_move(inbox() / "Kept" / "01.mp3", target(), inbox()).empty());
  write_file(dir_ / "Outside" / "cover.jpg", "jpg");
  EXPECT_TRUE(tidy_after_move(dir_ / "Outside" / "01.mp3", target(), inbox()).empty());
  // A sibling whose name only begins like the root lies outside it.
  write_file(dir_ / "Inbox2" / "cover.jpg", "jpg");
  EXPECT_TRUE(tidy_after_move(dir_ / "Inbox2" / "01.mp3", target(), inbox()).empty());
}

TEST_F(TidyAfterMove, AParentHoldingOtherAlbumsStops) {
  fs::create_directories(target());
  write_file(inbox() / "Artist" / "Other Album" / "booklet.pdf", "pdf");
  write_file(inbox() / "Artist" / "Gone" / "cover.jpg", "jpg");
  tidy_after_move(inbox() / "Artist" / "Gone" / "01.mp3", target(), inbox());
  EXPECT_FALSE(fs::exists(inbox() / "Artist" / "Gone"));
  EXPECT_EQ(names_in(inbox() / "Artist"), (std::set<std::string>{"Other Album"}));

  // With a side file at its top the parent was the album's own, and the walk goes on.
  write_file(inbox() / "Artist" / "artist.jpg", "jpg");
  write_file(inbox() / "Artist" / "Gone" / "cover.jpg", "jpg");
  const auto carried = tidy_after_move(inbox() / "Artist" / "Gone" / "01.mp3", target(), inbox());
  EXPECT_EQ(carried.size(), 2u);
  EXPECT_TRUE(fs::exists(target() / "artist.jpg"));
  EXPECT_TRUE(fs::exists(target() / "cover (2).jpg"));
  EXPECT_EQ(names_in(inbox() / "Artist"), (std::set<std::string>{"Other Album"}));  // its removal failed
}

TEST(SideFiles, ExtensionsInAnyCase) {
  for (const char* p : {"Cover.JPG", "cover.jpeg", "a.png", "x.cue", "rip.Log", "n.txt", "i.nfo", "l.m3u", "l.M3U8",
                        "s.lrc"})
    EXPECT_TRUE(is_side_file(p)) << p;
  for (const char* p : {"cover.webp", "notes.md", "jpg", ".jpg", "song.mp3", "x.jp\xffg"}) EXPECT_FALSE(is_side_file(p)) << p;
  for (const char* p : {"song.FLAC", "a.mp3", "a.m4a", "a.aac", "a.ogg", "a.oga", "a.wav", "a.aif", "a.mp4", "a.aiff",
                        "a.alac"})
    EXPECT_TRUE(is_audio_file(p)) << p;
  for (const char* p : {"song.opus", "song", "song.flac.part"}) EXPECT_FALSE(is_audio_file(p)) << p;
}

TEST(SideFiles, HoldsMusicAtAnyDepthAndSurvivesLinkLoops) {
  testing::TempDir dir;
  write_file(dir / "a" / "b" / "c" / "d.flac", "x");
  write_file(dir / "e" / "cover.jpg", "x");
  fs::create_directory_symlink(dir / "e", dir / "e" / "loop");
  EXPECT_TRUE(holds_music(dir / "a"));
  EXPECT_FALSE(holds_music(dir / "e"));
  EXPECT_FALSE(holds_music(dir / "missing"));
}

}  // namespace
}  // namespace tolvar::meta::organize
