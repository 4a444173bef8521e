#include "meta/organize/returning.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/testing/files.h"
#include "core/folders/folder_state.h"
#include "core/folders/guarded_ops.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"

namespace tolvar::meta::organize {
namespace {

namespace fs = std::filesystem;
namespace folders = core::folders;
using ::tolvar::test_support::read_file;
using ::tolvar::test_support::write_file;

class Returning : public ::tolvar::testing::StoreTest {
 protected:
  Returning() { folders::set_protected_folders({}); }
  ~Returning() override { folders::detail::reset_folder_state_for_tests(); }

  std::int64_t song_at(const fs::path& p) {
    write_file(p, "song " + p.filename().string());
    return add_track(p.string(), "tagged");
  }
  std::string path_of(std::int64_t id) { return store().track_path(id).value_or("?"); }
};

TEST_F(Returning, LibrarySongsGoBackWithTheirCompanions) {
  const fs::path lib = dir().path() / "Library";
  const fs::path inbox = dir().path() / "Inbox";
  fs::create_directories(inbox);
  const auto song = song_at(lib / "Artist" / "Album" / "01 Title.mp3");
  write_file(lib / "Artist" / "Album" / "01 Title.lrc", "lyrics");
  write_file(lib / "Artist" / "Album" / "cover.jpg", "jpg");
  const auto already = song_at(inbox / "Back.mp3");
  const auto outside = song_at(dir().path() / "Elsewhere" / "x.mp3");
  const auto gone = add_track((lib / "Gone" / "gone.mp3").string(), "tagged");
  const auto blocked = song_at(lib / "B" / "taken.mp3");
  write_file(inbox / "B" / "taken.mp3", "someone else's");
  // Writing into files is off: the return moves files anyway.
  folders::set_write_into_files(false);

  const std::vector<std::int64_t> ids{song, already, outside, gone, blocked, 4242};
  auto report = return_files_to_inbox(store(), ids, lib, inbox);
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(report->problems, (std::vector<std::string>{"gone.mp3: the file isn't there",
                                                        "taken.mp3: a file with that name is already in your Inbox"}));
  EXPECT_EQ(report->considered, 3u);
  EXPECT_EQ(report->moved, 1u);
  EXPECT_EQ(path_of(song), (inbox / "Artist" / "Album" / "01 Title.mp3").string());
  EXPECT_EQ(read_file(inbox / "Artist" / "Album" / "01 Title.lrc"), "lyrics");
  EXPECT_EQ(read_file(inbox / "Artist" / "Album" / "cover.jpg"), "jpg");
  EXPECT_FALSE(fs::exists(lib / "Artist"));
  EXPECT_TRUE(fs::exists(lib));
  EXPECT_EQ(path_of(outside), (dir().path() / "Elsewhere" / "x.mp3").string());
  EXPECT_EQ(read_file(inbox / "B" / "taken.mp3"), "someone else's");
  EXPECT_EQ(count("SELECT count(*) FROM file_ops"), 0);

  // With Hands-off on every move is refused and said so.
  folders::set_hands_off(true, dir().path() / "data");
  report = return_files_to_inbox(store(), std::vector<std::int64_t>{blocked}, lib, inbox / "B" / "..");
  ASSERT_TRUE(report);
  ASSERT_EQ(report->problems.size(), 1u);
  EXPECT_TRUE(report->problems[0].starts_with("taken.mp3: ")) << report->problems[0];
}

TEST_F(Returning, NestedFoldersAndAnUnreachableInbox) {
  struct Case {
    std::string what;
    fs::path library, inbox, song;
    std::uint64_t considered, moved;
    fs::path lands;
  };
  const fs::path d = dir().path();
  const std::vector<Case> cases = {
      {"Inbox inside the Library: a song under the Inbox is an Inbox song", d / "L1", d / "L1" / "Inbox",
       d / "L1" / "Inbox" / "s.mp3", 0, 0, d / "L1" / "Inbox" / "s.mp3"},
      {"Library inside the Inbox: its songs return", d / "I2" / "Lib", d / "I2", d / "I2" / "Lib" / "A" / "s.mp3", 1,
       1, d / "I2" / "A" / "s.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.inbox);
    const auto id = song_at(c.song);
    auto report = return_files_to_inbox(store(), std::vector<std::int64_t>{id}, c.library, c.inbox);
    ASSERT_TRUE(report) << report.error().chain();
    EXPECT_EQ(report->considered, c.considered);
    EXPECT_EQ(report->moved, c.moved);
    EXPECT_EQ(path_of(id), c.lands.string());
  }
  const auto id = song_at(d / "L3" / "s.mp3");
  auto report = return_files_to_inbox(store(), std::vector<std::int64_t>{id}, d / "L3", d / "no-inbox");
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().chain(), "the Inbox folder can't be reached");
  EXPECT_EQ(path_of(id), (d / "L3" / "s.mp3").string());
}

TEST_F(Returning, PathsInTheOtherRoot) {
  struct Case {
    std::string path, from, to;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"/m/Lib/A/s.mp3", "/m/Lib", "/m/In", "/m/In/A/s.mp3"},
      {"/m/lib/A/s.mp3", "/m/Lib/", "/m/In", "/m/In/A/s.mp3"},
      {"/m/Library/s.mp3", "/m/Lib", "/m/In", std::nullopt},
      {"/m/Lib", "/m/Lib", "/m/In", "/m/In"},
      {"/other/s.mp3", "/m/Lib", "/m/In", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto out = path_in_other_root(c.path, c.from, c.to);
    EXPECT_EQ(out ? std::optional<std::string>(out->string()) : std::nullopt, c.out) << c.path;
  }
  EXPECT_EQ(display_name("/a/b.mp3"), "b.mp3");
  EXPECT_EQ(display_name("/a/"), "/a/");
}

}  // namespace
}  // namespace tolvar::meta::organize
