#include "meta/pipeline/write_back.h"

#include <gtest/gtest.h>

#include "core/folders/folder_state.h"
#include "core/testing/store_fixture.h"
#include "meta/services/cache_requests.h"

namespace tolvar::meta::pipeline {
namespace {

namespace fs = std::filesystem;

class WriteBackTest : public tolvar::testing::StoreTest {
 protected:
  void SetUp() override {
    services::apply_server_flags({});
    core::folders::detail::reset_folder_state_for_tests();
  }
  void TearDown() override {
    services::apply_server_flags({});
    core::folders::detail::reset_folder_state_for_tests();
  }
};

TEST_F(WriteBackTest, RootsInboxFoldersAndPlainPaths) {
  const std::vector<fs::path> roots{"/lib/Music", "/Inbox/Lib"};
  core::folders::set_protected_folders({"/lib/Music/Kept"});
  const std::string inbox = " is in an Inbox or a folder Tolvar stays out of; not writing";
  const std::string outside = " is not under a library root; not writing";
  struct Case {
    std::string path;
    std::string error;  // empty: written
  };
  const std::vector<Case> cases{
      {"/lib/Music/Artist/Album/a.mp3", ""},
      {"/lib/Music/INBOX/a.mp3", inbox},
      {"/lib/Music/Artist/inbox/a.mp3", inbox},
      {"/lib/Music/Artist/Inbox.mp3", ""},
      {"/Inbox/Lib/Artist/a.mp3", ""},  // an Inbox above the root doesn't count
      {"/lib/Music/Kept/a.mp3", inbox},
      {"/lib/Musical/a.mp3", outside},
      {"/lib/music/Artist/a.mp3", outside},  // letter case counts in a folder's name
      {"/elsewhere/a.mp3", outside},
      {"/lib/Music/../../etc/a.mp3", outside},
      {"/lib/Music/./Artist/a.mp3", outside},
      {"lib/Music/Artist/a.mp3", outside},
  };
  for (const auto& c : cases) {
    const auto id = add_track(c.path);
    auto got = write_back_path(store(), id, roots);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().chain();
      EXPECT_EQ(*got, fs::path(c.path));
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().chain(), c.path + c.error);
    }
  }
  const auto id = add_track("/lib/Music/b.mp3");
  auto none = write_back_path(store(), id, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().chain(), "/lib/Music/b.mp3" + outside);
  EXPECT_FALSE(write_back_path(store(), 9999, roots));  // no such song: the store's error
}

TEST_F(WriteBackTest, TheServerSwitchRefusesBeforeTheStoreIsRead) {
  services::apply_server_flags({{"write_back", false}});
  auto got = write_back_path(store(), 9999, {"/lib"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().chain(), "writing tags into files is switched off by Tolvar for now (a safety switch)");
}

TEST_F(WriteBackTest, OwnTagEditsOfTheUsersSourceEachOnce) {
  const auto id = add_track("/lib/a.mp3");
  const auto other = add_track("/lib/b.mp3");
  for (const auto& [track, field, old_text, new_text] : std::vector<std::tuple<std::int64_t, std::string, std::string, std::string>>{
           {id, "tag+", "", "You:tag:dreamy"},
           {id, "tag-", "You:tag:dreamy", ""},
           {id, "tag-", "You:genre:rock", ""},
           {id, "tag+", "", "Last.fm:tag:loud"},
           {id, "title", "You:x", "You:y"},
           {other, "tag+", "", "You:tag:other"},
       }) {
    ASSERT_TRUE(store().db().execute("INSERT INTO edits (track_id, field, old, new, at) VALUES (?1, ?2, ?3, ?4, 1)",
                                     track, field, old_text, new_text));
  }
  auto got = own_tag_edits(store(), id);
  ASSERT_TRUE(got) << got.error().chain();
  std::sort(got->begin(), got->end());
  EXPECT_EQ(*got, (std::vector<std::string>{"You:genre:rock", "You:tag:dreamy"}));
}

}  // namespace
}  // namespace tolvar::meta::pipeline
