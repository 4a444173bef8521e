#include "engine/settings/folder_watch.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/testing/files.h"
#include "core/folders/folder_state.h"

namespace tolvar::engine::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::write_file;

// A clock any thread may read while the test moves it.
class SharedClock final : public base::Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point{} + std::chrono::nanoseconds(ns_.load());
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point{} + std::chrono::nanoseconds(ns_.load());
  }
  void advance(std::chrono::nanoseconds d) { ns_.fetch_add(d.count()); }
  std::chrono::nanoseconds at() const { return std::chrono::nanoseconds(ns_.load()); }

 private:
  std::atomic<std::int64_t> ns_{1'000'000'000'000};
};

class FolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::folders::set_protected_folders({});
    root_ = fs::temp_directory_path() / ("tolvar-folder-watch-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
  }
  void TearDown() override {
    core::folders::set_protected_folders({});
    fs::remove_all(root_);
  }

  fs::path in() const { return root_ / "in"; }
  fs::path root_;
};

TEST(FolderWatchAudio, FourTestsBeforeTheExtension) {
  core::folders::set_protected_folders({"/kept/out"});
  const std::vector<std::pair<const char*, bool>> cases = {
      {"/m/a/.hidden.mp3", false},  {"/m/a/song.tolvar-tmp.1.mp3", false}, {"/m/a/song.opus", false},
      {"/kept/out/song.mp3", false}, {"/m/a/song.FLAC", true},              {"/m/a/song.alac", true},
      {"/m/a/", false},
  };
  for (const auto& [path, audio] : cases) EXPECT_EQ(is_audio_file(path), audio) << path;
  core::folders::set_protected_folders({});
}

TEST_F(FolderWatchTest, ListingSkipsTheTopDuplicatesLinksAndProtectedFolders) {
  for (const char* p : {"b/2.mp3", "a/1.flac", "Duplicates/x.mp3", "deep/Duplicates/y.mp3", "kept/z.mp3",
                        "a/cover.jpg", ".h.mp3"}) {
    write_file(in() / p, "x");
  }
  fs::create_directory_symlink(in() / "a", in() / "link");
  core::folders::set_protected_folders({(in() / "kept").string()});
  EXPECT_EQ(list_audio_files(in()),
            (std::vector<fs::path>{in() / "a/1.flac", in() / "b/2.mp3", in() / "deep/Duplicates/y.mp3"}));
  EXPECT_TRUE(list_audio_files(in() / "kept").empty());
}

TEST_F(FolderWatchTest, FilesSettleOnlyOnceUnchangedForTheSettleTime) {
  for (const char* p : {"c.mp3", "a.mp3", "b.mp3", "gone.mp3"}) write_file(in() / p, "x");
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  PendingMap pending;
  for (const char* p : {"c.mp3", "a.mp3", "b.mp3", "gone.mp3"}) pending[in() / p] = {file_snapshot(in() / p), t0};
  fs::remove(in() / "gone.mp3");

  EXPECT_TRUE(take_settled(pending, 2s, t0 + 1s).empty());
  EXPECT_FALSE(pending.contains(in() / "gone.mp3"));  // dropped without a word

  write_file(in() / "c.mp3", "longer");  // still being written
  EXPECT_EQ(take_settled(pending, 2s, t0 + 2s), (std::vector<fs::path>{in() / "a.mp3", in() / "b.mp3"}));
  EXPECT_TRUE(take_settled(pending, 2s, t0 + 3s).empty());  // c changed at +2 s
  EXPECT_EQ(take_settled(pending, 2s, t0 + 4s), (std::vector<fs::path>{in() / "c.mp3"}));
  EXPECT_TRUE(pending.empty());
}

TEST_F(FolderWatchTest, TheForwardingRuleSkipsOnlyUnchangedFilesThatWereThere) {
  write_file(in() / "old.mp3", "x");
  write_file(in() / "edited.mp3", "x");
  auto baseline = watch_baseline(in());
  write_file(in() / "edited.mp3", "xy");
  write_file(in() / "new.mp3", "x");
  EXPECT_FALSE(forward_settled(baseline, in() / "old.mp3"));
  EXPECT_TRUE(forward_settled(baseline, in() / "old.mp3"));  // handed on again later: a change
  EXPECT_TRUE(forward_settled(baseline, in() / "edited.mp3"));
  EXPECT_TRUE(forward_settled(baseline, in() / "new.mp3"));
}

// Collects settled paths while moving the shared clock on, until `count`
// arrived or a generous bound passed.
std::vector<fs::path> collect(base::Channel<fs::path>& settled, SharedClock& clock, std::size_t count,
                              int passes = 400) {
  std::vector<fs::path> got;
  for (int i = 0; i < passes && got.size() < count; ++i) {
    clock.advance(500ms);
    if (auto p = settled.recv_for(50ms)) got.push_back(*p);
  }
  return got;
}

TEST_F(FolderWatchTest, NewFilesSettleAndOnlyAudioOutsideDuplicatesIsHandedOn) {
  SharedClock clock;
  base::ScopedClock use(clock);
  write_file(in() / "there.mp3", "x");
  fs::create_directories(in() / "Duplicates");
  auto watch = start_folder_watch(in(), 2s);
  ASSERT_TRUE(watch) << watch.error().text();
  auto& settled = (*watch)->settled();
  EXPECT_EQ(collect(settled, clock, 1), std::vector<fs::path>{in() / "there.mp3"});  // present at the start

  std::set<fs::path> expected;
  for (int i = 0; i < 20; ++i) {
    write_file(in() / fmt::format("s{:02}.mp3", i), "x");
    if (i % 5 == 0) {
      fs::remove(in() / fmt::format("s{:02}.mp3", i));  // gone before it settles
    } else {
      expected.insert(in() / fmt::format("s{:02}.mp3", i));
    }
  }
  for (const char* p : {".hidden.mp3", "a.tolvar-tmp.1.mp3", "cover.jpg", "Duplicates/d.mp3"}) write_file(in() / p, "x");
  write_file(in() / "LOUD.FLAC", "x");
  expected.insert(in() / "LOUD.FLAC");
  // An album moved in at once.
  const fs::path outside = root_ / "elsewhere";
  write_file(outside / "Album" / "CD1" / "01.mp3", "x");
  write_file(outside / "Album" / "02.mp3", "x");
  fs::rename(outside / "Album", in() / "Album");
  expected.insert(in() / "Album" / "CD1" / "01.mp3");
  expected.insert(in() / "Album" / "02.mp3");

  auto got = collect(settled, clock, expected.size());
  EXPECT_EQ(std::set<fs::path>(got.begin(), got.end()), expected);
  EXPECT_EQ(got.size(), expected.size());  // each once
}

TEST_F(FolderWatchTest, ASlowCopyIsHandedOnOnceAfterItsLastChange) {
  SharedClock clock;
  base::ScopedClock use(clock);
  auto watch = start_folder_watch(in(), 2s);
  ASSERT_TRUE(watch) << watch.error().text();
  auto& settled = (*watch)->settled();
  const fs::path song = in() / "slow.flac";
  {
    std::ofstream out(song, std::ios::binary);
    for (int second = 0; second < 10; ++second) {
      out << std::string(1000, 'x') << std::flush;
      clock.advance(1s);
      EXPECT_FALSE(settled.recv_for(20ms)) << "handed on while still written, at " << second << " s";
    }
  }
  const auto written = clock.at();
  auto got = collect(settled, clock, 1);
  ASSERT_EQ(got, std::vector<fs::path>{song});
  EXPECT_GE(clock.at() - written, 2s);
  EXPECT_TRUE(collect(settled, clock, 1, 20).empty());  // and only once
}

TEST_F(FolderWatchTest, DroppingTheWatchEndsItsThread) {
  auto watch = start_folder_watch(in(), 2s);
  ASSERT_TRUE(watch);
  watch->reset();  // joins; a hang here fails the test by its limit
  SUCCEED();
}

TEST_F(FolderWatchTest, AForwardSkipsWhatWasThereAndPassesAnAlbumMovedInWithOldTimes) {
  write_file(in() / "old.mp3", "x");
  auto channel = std::make_shared<base::Channel<std::string>>();
  auto forward = start_folder_forward(in(), 0s, base::Sender<std::string>(channel));
  ASSERT_TRUE(forward) << forward.error().text();
  const fs::path outside = root_ / "elsewhere";
  write_file(outside / "Album" / "01.mp3", "x");
  fs::last_write_time(outside / "Album" / "01.mp3", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  fs::rename(outside / "Album", in() / "Album");
  auto got = channel->recv_for(20s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (in() / "Album" / "01.mp3").string());
  forward->reset();
  EXPECT_EQ(channel->recv(), std::nullopt);  // the forward's sender left with it: nothing else came
}

}  // namespace
}  // namespace tolvar::engine::settings
