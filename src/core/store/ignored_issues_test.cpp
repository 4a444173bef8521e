#include "core/store/ignored_issues.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// The first 8 bytes of SHA-256 over the joined tail, worked out apart from
// the code under test.
constexpr std::string_view kBandAlbumSong = "8a7337d687692edd";  // band/album/01 song.flac
constexpr std::string_view kBandAlbum = "da622a00d7befd8e";      // band/album
constexpr std::string_view kInboxBand = "5474ae21d749c12b";      // inbox/band

TEST(PortableScope, PathsBecomeTailHashesAndOtherScopesStay) {
  const std::string song = "file~" + std::string(kBandAlbumSong);
  struct Case {
    std::string scope;
    std::string portable;
  } cases[] = {
      {"file:/home/user/Music/Band/Album/01 Song.flac", song},
      {"file:C:\\Music\\band\\album\\01 song.FLAC", song},
      {"art:file:/x/y/z.mp3", "art:file~be2f13b011d9e5b0"},
      {"cover:file:/a/b.flac:1:2:3", "cover:file~f1620d676ab0fb9b:1:2:3"},
      {"cover:x:y", "cover:x:y"},
      {"alb:dir:/srv/Music/Band/Album", "alb:dir~" + std::string(kBandAlbum)},
      {"alb:in:/music/Inbox/Band|Album", "alb:in~" + std::string(kInboxBand) + "|Album"},
      {"alb:in:/music/Inbox/Band", "alb:in:/music/Inbox/Band"},
      // The last marker directly, the first one through the same rules.
      {"alb:x|dir:/a/b/c|dir:/d/e/f", "alb:x|dir~b9e2beb9a0cdd309|dir~0b86c18847cdbcb4"},
      {"alb:band|album", "alb:band|album"},
      {"rec:0f3c9e1a", "rec:0f3c9e1a"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(portable_scope(c.scope), c.portable) << c.scope;
}

TEST(PortableScope, TailHashIgnoresTheHoldingFolderCaseAndSeparator) {
  EXPECT_EQ(path_tail_hash("/home/user/Music/Band/Album", 2), kBandAlbum);
  EXPECT_EQ(path_tail_hash("D:\\Music\\band\\album\\", 2), kBandAlbum);
  EXPECT_EQ(path_tail_hash("band//album", 5), kBandAlbum);
  // Letter case beyond ASCII folds too.
  EXPECT_EQ(path_tail_hash("/m/ÉLAN/X", 2), "6fc5bbfeb6466161");
}

class IgnoredIssues : public testing::StoreTest {
 protected:
  IgnoredIssues() : use_(clock_) {}
  void at(std::int64_t seconds) { clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(seconds))); }

  // Every row as (scope, issue, ignored, at).
  std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t>> rows() {
    std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t>> out;
    auto st = store().db().prepare("SELECT scope, issue, ignored, at FROM issue_ignore ORDER BY scope, issue");
    EXPECT_TRUE(st);
    while (st->step().value_or(false)) out.emplace_back(st->text(0), st->text(1), st->int64(2), st->int64(3));
    return out;
  }

  base::FakeClock clock_;
  base::ScopedClock use_;
};

TEST_F(IgnoredIssues, IgnoringAgainChangesNothingAndBringingBackLeavesATombstone) {
  const std::string p = portable_scope("alb:dir:/m/Band/Album");
  at(1000);
  EXPECT_EQ(store().set_issue_ignore("alb:dir:/m/Band/Album", "genre", true), true);
  at(2000);
  // Another device's path to the same album is the same issue.
  EXPECT_EQ(store().set_issue_ignore("alb:dir:D:\\band\\album", "genre", true), false);
  EXPECT_THAT(rows(), ElementsAre(std::tuple(p, "genre", 1, 1000)));
  EXPECT_THAT(store().ignored_issues().value(), ElementsAre(IgnoredIssue{p, "genre"}));

  at(3000);
  EXPECT_EQ(unignore_issue(store(), "genre", "alb:dir:/m/Band/Album"), true);
  EXPECT_THAT(rows(), ElementsAre(std::tuple(p, "genre", 0, 3000)));
  EXPECT_THAT(store().ignored_issues().value(), IsEmpty());

  // A clock set back: the change is made, its time doesn't go back.
  at(500);
  EXPECT_EQ(store().set_issue_ignore(p, "genre", true), true);
  EXPECT_THAT(rows(), ElementsAre(std::tuple(p, "genre", 1, 3000)));
}

TEST_F(IgnoredIssues, RowsInAnOlderFormReadBackPortable) {
  ASSERT_TRUE(store().db().execute_batch(
      "INSERT INTO issue_ignore VALUES ('file:/m/Band/Album/01 Song.flac', 'duplicates', 1, 5),"
      " ('rec:r1', 'unidentified', 1, 5), ('rec:r0', 'genre', 0, 5)"));
  EXPECT_THAT(store().ignored_issues().value(),
              ElementsAre(IgnoredIssue{"file~" + std::string(kBandAlbumSong), "duplicates"},
                          IgnoredIssue{"rec:r1", "unidentified"}));
}

TEST_F(IgnoredIssues, WholeIssuesUnderTheirScopeItemKindsItemByItem) {
  at(100);
  const IssueScopes genre{"genre", "alb:band|album", {"rec:a", "rec:b"}};
  EXPECT_EQ(ignore_issue(store(), genre, std::nullopt), true);

  const IssueScopes cover{"add_cover", "alb:band|album", {"rec:a", "rec:b"}};
  EXPECT_EQ(ignore_issue(store(), cover, std::nullopt), true);
  // One item already ignored: the other still makes it a change.
  ASSERT_TRUE(store().set_issue_ignore("rec:b", "slot_song", true));
  const IssueScopes slot{"slot_song", "alb:band|album", {"rec:a", "rec:b"}};
  EXPECT_EQ(ignore_issue(store(), slot, std::nullopt), true);
  EXPECT_EQ(ignore_issue(store(), slot, std::nullopt), false);
  EXPECT_EQ(ignore_issue(store(), IssueScopes{"use_release", "alb:x|y", {}}, std::nullopt), false);
  // A scope given wins over the items.
  EXPECT_EQ(ignore_issue(store(), IssueScopes{"use_release", "alb:x|y", {"rec:a"}}, "alb:x|y"), true);

  EXPECT_THAT(store().ignored_issues().value(),
              ElementsAre(IgnoredIssue{"alb:band|album", "genre"}, IgnoredIssue{"alb:x|y", "use_release"},
                          IgnoredIssue{"rec:a", "add_cover"}, IgnoredIssue{"rec:a", "slot_song"},
                          IgnoredIssue{"rec:b", "add_cover"}, IgnoredIssue{"rec:b", "slot_song"}));
}

TEST(IgnoredIssuesUpgrade, IgnoredIssuesSurviveTheScopeUpgradeAndTheLaterOfTwoWins) {
  testing::TempDir dir;
  const auto path = dir / "library.db";
  {
    auto c = sql::Connection::open(path.string()).value();
    ASSERT_TRUE(c.execute_batch(R"(
      CREATE TABLE issue_ignore (scope TEXT NOT NULL, issue TEXT NOT NULL, ignored INTEGER NOT NULL,
        at INTEGER NOT NULL, PRIMARY KEY (scope, issue));
      INSERT INTO issue_ignore VALUES
        -- two devices' paths to one song: the later row's choice stands
        ('file:/home/me/Music/Band/Album/01 Song.flac', 'duplicates', 1, 100),
        ('file:C:\Music\band\album\01 song.FLAC', 'duplicates', 0, 200),
        -- a portable row already there and later than the old one
        ('alb:dir:/m/Band/Album', 'genre', 1, 50),
        ('alb:dir~da622a00d7befd8e', 'genre', 0, 300),
        -- a portable row already there but older
        ('alb:in:/music/Inbox/Band|Album', 'add_cover', 1, 500),
        ('alb:in~5474ae21d749c12b|Album', 'add_cover', 0, 400),
        ('alb:band|album', 'numbering', 1, 10);
      PRAGMA user_version = 10;
    )"));
  }

  auto s = Store::open(path);
  ASSERT_TRUE(s) << s.error().chain();
  std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t>> rows;
  auto st = s->db().prepare("SELECT scope, issue, ignored, at FROM issue_ignore ORDER BY scope, issue");
  ASSERT_TRUE(st);
  while (st->step().value_or(false)) rows.emplace_back(st->text(0), st->text(1), st->int64(2), st->int64(3));
  EXPECT_THAT(rows, ElementsAre(std::tuple("alb:band|album", "numbering", 1, 10),
                                std::tuple("alb:dir~" + std::string(kBandAlbum), "genre", 0, 300),
                                std::tuple("alb:in~" + std::string(kInboxBand) + "|Album", "add_cover", 1, 500),
                                std::tuple("file~" + std::string(kBandAlbumSong), "duplicates", 0, 200)));

  // This device's own path finds the upgraded row.
  EXPECT_EQ(s->set_issue_ignore("alb:in:/srv/inbox/band|Album", "add_cover", true), false);
  EXPECT_THAT(s->ignored_issues().value(),
              ElementsAre(IgnoredIssue{"alb:band|album", "numbering"},
                          IgnoredIssue{"alb:in~" + std::string(kInboxBand) + "|Album", "add_cover"}));
}

}  // namespace
}  // namespace tolvar::core::store
