#include "platform/inotify/watcher.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/channel.h"
#include "base/testing/files.h"

namespace tolvar::platform::inotify {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tolvar-inotify-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::unique_ptr<Watcher> watch(std::function<bool(const fs::path&)> skip = {}) {
    auto w = Watcher::start(root_, WatchOptions{std::move(skip), [this](const Notice& n) {
                                                  notices_.send(n);
                                                }});
    EXPECT_TRUE(w) << (w ? "" : w.error().text());
    return w ? std::move(*w) : nullptr;
  }

  // Waits (up to a generous bound, never as a timing assertion) for a
  // notice about `path`.
  bool saw(const fs::path& path, bool folder) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      auto n = notices_.recv_for(std::chrono::milliseconds(100));
      if (n && n->path == path && n->is_folder == folder) return true;
    }
    return false;
  }

  fs::path root_;
  base::Channel<Notice> notices_;
};

TEST_F(WatcherTest, FilesAndFoldersBelowTheRootAreReportedAndFollowed) {
  fs::create_directories(root_ / "a" / "b");
  auto w = watch();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->watch_count(), 3u);

  write_file(root_ / "a" / "b" / "one.mp3", "x");
  EXPECT_TRUE(saw(root_ / "a" / "b" / "one.mp3", false));

  // A new folder is watched before it is reported: a file made in it right
  // after raises its own notice.
  fs::create_directories(root_ / "new");
  EXPECT_TRUE(saw(root_ / "new", true));
  write_file(root_ / "new" / "two.flac", "x");
  EXPECT_TRUE(saw(root_ / "new" / "two.flac", false));

  // An album moved in from outside arrives as its folder, watched.
  const fs::path outside = root_.string() + "-outside";
  fs::remove_all(outside);
  write_file(outside / "album" / "cd1" / "01.mp3", "x");
  fs::rename(outside / "album", root_ / "album");
  fs::remove_all(outside);
  EXPECT_TRUE(saw(root_ / "album", true));
  write_file(root_ / "album" / "cd1" / "02.mp3", "x");
  EXPECT_TRUE(saw(root_ / "album" / "cd1" / "02.mp3", false));

  // Renamed: watched under the new name.
  fs::rename(root_ / "album", root_ / "renamed");
  EXPECT_TRUE(saw(root_ / "renamed", true));
  write_file(root_ / "renamed" / "cd1" / "03.mp3", "x");
  EXPECT_TRUE(saw(root_ / "renamed" / "cd1" / "03.mp3", false));
}

TEST_F(WatcherTest, SkippedFoldersAndLinksAreNotWatched) {
  fs::create_directories(root_ / "Duplicates" / "deep");
  fs::create_directories(root_ / "kept");
  fs::create_directory_symlink(root_ / "kept", root_ / "link");
  auto w = watch([this](const fs::path& p) { return p == root_ / "Duplicates"; });
  ASSERT_TRUE(w);
  EXPECT_EQ(w->watch_count(), 2u);  // the root and "kept"
  write_file(root_ / "Duplicates" / "deep" / "x.mp3", "x");
  write_file(root_ / "kept" / "y.mp3", "x");
  EXPECT_TRUE(saw(root_ / "kept" / "y.mp3", false));
}

TEST_F(WatcherTest, AFolderMovedOutIsUnwatched) {
  fs::create_directories(root_ / "gone" / "inner");
  auto w = watch();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->watch_count(), 3u);
  const fs::path outside = root_.string() + "-away";
  fs::remove_all(outside);
  fs::rename(root_ / "gone", outside);
  write_file(root_ / "marker.mp3", "x");  // notices arrive in order
  EXPECT_TRUE(saw(root_ / "marker.mp3", false));
  EXPECT_EQ(w->watch_count(), 1u);
  fs::remove_all(outside);
}

TEST_F(WatcherTest, ALostQueueReportsTheWholeRootAgain) {
  write_file(root_ / "a.mp3", "x");
  write_file(root_ / "b.mp3", "x");
  auto w = watch();
  ASSERT_TRUE(w);
  w->hold_reader_for_test(true);
  // Alternating changes aren't merged by the kernel, so these fill its queue.
  for (int i = 0; i < 20000; ++i) ::chmod((root_ / (i % 2 ? "a.mp3" : "b.mp3")).c_str(), i % 4 < 2 ? 0644 : 0600);
  w->hold_reader_for_test(false);
  EXPECT_TRUE(saw(root_, true));
}

TEST(WatcherStart, AMissingRootIsAnError) {
  auto w = Watcher::start("/nonexistent-tolvar-folder/x", {});
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().text().find("can't watch /nonexistent-tolvar-folder/x"), std::string::npos);
}

}  // namespace
}  // namespace tolvar::platform::inotify
