#include "core/store/clean_slate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "base/clock.h"
#include "core/store/schema.h"
#include "core/testing/store_fixture.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t kNow = 1700000000;

std::int64_t count(Store& s, const std::string& sql) { return s.db().query_one<std::int64_t>(sql).value(); }
std::string text(Store& s, const std::string& sql) { return s.db().query_one<std::string>(sql).value(); }

// A library as version 8 left it, with tags gathered under the older rules.
void write_version_8_library(const fs::path& path) {
  auto c = sql::Connection::open(path.string()).value();
  ASSERT_TRUE(c.execute_batch(kMainSchema));
  for (const auto& col : added_columns()) {
    ASSERT_TRUE(c.execute_batch(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", col.table, col.column,
                                            col.declared_type)));
  }
  ASSERT_TRUE(c.execute_batch(kLookupRetrySchema));
  ASSERT_TRUE(c.execute_batch(R"(
    INSERT INTO tracks (id, path, size, mtime, status, needs_review, source_count) VALUES
      (1, '/m/a.flac', 1, 1, 'tagged', 'partial-data', 3), (2, '/m/b.flac', 1, 1, 'identified', 'other', 1),
      (3, 'tolvar-remote:x', 0, 0, 'remote', 'partial-data', 1);
    INSERT INTO text_tag VALUES
      (1, 'MusicBrainz', 'genre', 'recording', 'rock', 1), (1, 'Discogs', 'style', 'release-group', 'punk', 1),
      (1, 'Last.fm', 'tag', 'recording', 'loud', 1), (1, 'You', 'genre', 'recording', 'mine', 1),
      (1, 'Bandcamp', 'tag', 'recording', 'kept', 1), (3, 'Last.fm', 'tag', 'recording', 'far', 1);
    INSERT INTO track_field (track_id, source, level, field, value) VALUES
      (1, 'MusicBrainz', 'recording', 'musicbrainz_recordingid', 'r'),
      (1, 'MusicBrainz', 'release', 'MusicBrainz_AlbumId', 'a'),
      (1, 'MusicBrainz', 'release', 'date', '2001'),
      (1, 'MusicBrainz', 'release', 'musicbrainzXrecordingid', 'not an id field'),
      (1, 'Discogs', 'user', 'label', 'kept'), (1, 'Discogs', 'release', 'label', 'gone'),
      (1, 'Bandcamp', 'release', 'label', 'kept');
    INSERT INTO popularity VALUES (1, 10, 20, 30), (2, 1, 2, 3);
    INSERT INTO tag_proposal VALUES (1, 'title', 'x', 'y', 0);
    INSERT INTO lookup_retry VALUES (1, 1, 0, 'tags'), (2, 1, 0, 'acoustid');
    PRAGMA user_version = 8;
  )"));
}

TEST(CleanSlate, AVersion8LibraryIsWipedOnceWithItsStepsRecordedAndCountsLogged) {
  testing::TempDir dir;
  const auto path = dir / "library.db";
  write_version_8_library(path);
  base::FakeClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
  base::ScopedClock use(clock);

  ::testing::internal::CaptureStderr();
  auto s = Store::open(path);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s) << s.error().chain();
  const auto backup = dir / "backups" / fmt::format("library-pre-v11-{}000.db", kNow);
  EXPECT_EQ(said, "store: library backed up before upgrading (v8 -> v11): " + backup.string() +
                      "\n"
                      "store: Tags v2 clean slate: removed CleanSlateCounts { text_tag: 4, track_field: 3, "
                      "popularity: 2, tag_proposal: 1, partial_flags: 2 }\n");

  EXPECT_EQ(text(*s, "SELECT group_concat(source || ':' || name) FROM (SELECT * FROM text_tag ORDER BY source)"),
            "Bandcamp:kept,You:mine");
  EXPECT_EQ(text(*s, "SELECT group_concat(field || '=' || value) FROM (SELECT * FROM track_field ORDER BY field, source)"),
            "MusicBrainz_AlbumId=a,label=kept,label=kept,musicbrainz_recordingid=r");
  EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM popularity"), 0);
  EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM tracks WHERE needs_review = 'partial-data'"), 0);
  EXPECT_EQ(text(*s, "SELECT needs_review FROM tracks WHERE id = 2"), "other");
  EXPECT_EQ(text(*s, "SELECT group_concat(text_dirty) FROM (SELECT text_dirty FROM tracks ORDER BY id)"), "1,1,0");
  EXPECT_EQ(text(*s, "SELECT group_concat(what) FROM lookup_retry"), "acoustid");
  // Source counts follow the wipe: only Bandcamp is left on track 1.
  EXPECT_EQ(text(*s, "SELECT group_concat(source_count) FROM (SELECT source_count FROM tracks ORDER BY id)"),
            "1,0,0");
  EXPECT_EQ(text(*s, "SELECT group_concat(k || '=' || v || '@' || at) FROM (SELECT * FROM clean_slate ORDER BY k)"),
            fmt::format("moves=1@{0},names=1@{0},wiped=0@{0}", kNow));
  EXPECT_TRUE(s->clean_slate_step_pending("names").value());
  EXPECT_TRUE(s->clean_slate_step_pending("moves").value());

  // It never runs again, even on tags gathered since.
  ASSERT_TRUE(s->db().execute("INSERT INTO text_tag VALUES (2, 'MusicBrainz', 'genre', 'recording', 'new', 1)"));
  ASSERT_TRUE(s->db().execute("UPDATE clean_slate SET v = 1 WHERE k = 'wiped'"));
  EXPECT_EQ(run_clean_slate(*s).value(), std::nullopt);
  EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM text_tag WHERE source = 'MusicBrainz'"), 1);
}

class CleanSlateStore : public testing::StoreTest {
 protected:
  // Lets the wipe run again on this library.
  void forget_wipe() { ASSERT_TRUE(store().db().execute("DELETE FROM clean_slate")); }
};

TEST_F(CleanSlateStore, ANewLibraryHasNothingLeftToRenameOrMove) {
  EXPECT_FALSE(store().clean_slate_step_pending("names").value());
  EXPECT_FALSE(store().clean_slate_step_pending("moves").value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM clean_slate WHERE k = 'wiped'"), 1);

  testing::TempDir other;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Store::open(other / "library.db"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "store: Tags v2 clean slate: removed CleanSlateCounts { text_tag: 0, track_field: 0, popularity: 0, "
            "tag_proposal: 0, partial_flags: 0 }\n");
}

TEST_F(CleanSlateStore, OnlyRemoteTracksLeaveTheStepsDoneAndTheirTextAlone) {
  const auto remote = add_track("tolvar-remote:1", "remote");
  forget_wipe();
  const auto counts = run_clean_slate(store()).value();
  ASSERT_TRUE(counts);
  EXPECT_EQ(debug_text(*counts),
            "CleanSlateCounts { text_tag: 0, track_field: 0, popularity: 0, tag_proposal: 0, partial_flags: 0 }");
  EXPECT_FALSE(store().clean_slate_step_pending("names").value());
  EXPECT_EQ(count("SELECT text_dirty FROM tracks WHERE id = " + std::to_string(remote)), 0);
}

TEST_F(CleanSlateStore, AFailedWipeLeavesEverythingForTheNextTry) {
  const auto id = add_track("/m/a", "tagged");
  ASSERT_TRUE(store().db().execute("INSERT INTO text_tag VALUES (?1, 'Discogs', 'style', 'recording', 'x', 1)", id));
  forget_wipe();
  ASSERT_TRUE(store().db().execute_batch(
      "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF text_dirty ON tracks BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  EXPECT_FALSE(run_clean_slate(store()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM text_tag"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clean_slate"), 0);

  ASSERT_TRUE(store().db().execute_batch("DROP TRIGGER refuse"));
  EXPECT_EQ(run_clean_slate(store()).value()->text_tag, 1u);
  EXPECT_TRUE(store().clean_slate_step_pending("moves").value());
  ASSERT_TRUE(store().clean_slate_step_done("moves"));
  EXPECT_FALSE(store().clean_slate_step_pending("moves").value());
}

TEST_F(CleanSlateStore, MovesAreRecordedOncePerFileAndListedUntilPutBackOrFinal) {
  base::FakeClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
  base::ScopedClock use(clock);
  const auto a = add_track("/Inbox/a", "tagged");
  const auto b = add_track("/Inbox/b", "tagged");
  ASSERT_TRUE(store().record_clean_slate_move(b, "/Lib/b", "/Inbox/b"));
  ASSERT_TRUE(store().record_clean_slate_move(a, "/Lib/a", "/Inbox/old"));
  clock.advance(5s);
  ASSERT_TRUE(store().record_clean_slate_move(a, "/Lib/a2", "/Inbox/a2"));
  ASSERT_TRUE(store().clean_slate_move_final(a, "/Lib/a"));
  clock.advance(5s);
  // The same move again: one row, the later destination and time, and it can go back again.
  ASSERT_TRUE(store().record_clean_slate_move(a, "/Lib/a", "/Inbox/a"));
  EXPECT_THAT(store().clean_slate_moves().value(),
              ElementsAre(CleanSlateMove{b, "/Lib/b", "/Inbox/b"}, CleanSlateMove{a, "/Lib/a2", "/Inbox/a2"},
                          CleanSlateMove{a, "/Lib/a", "/Inbox/a"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM clean_slate_move"), 3);

  ASSERT_TRUE(store().clean_slate_move_put_back(a, "/Lib/a"));
  ASSERT_TRUE(store().clean_slate_move_final(b, "/Lib/b"));
  ASSERT_TRUE(store().clean_slate_move_final(b, "/Lib/nowhere"));  // no such move: no error
  EXPECT_THAT(store().clean_slate_moves().value(), ElementsAre(CleanSlateMove{a, "/Lib/a2", "/Inbox/a2"}));
  EXPECT_EQ(text("SELECT group_concat(undone) FROM (SELECT undone FROM clean_slate_move ORDER BY src)"), "1,0,2");
}

}  // namespace
}  // namespace tolvar::core::store
