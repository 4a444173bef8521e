#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "base/testing/files.h"
#include "base/clock.h"
#include "core/store/prepare.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::store {
namespace {

using ::tolvar::test_support::names_in;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// A library as an older version left it: the original columns only.
void write_old_library(const fs::path& path, int version) {
  auto c = sql::Connection::open(path.string()).value();
  ASSERT_TRUE(c.execute_batch(R"(
    CREATE TABLE tracks (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL,
      mtime INTEGER NOT NULL, duration_s REAL, fingerprint TEXT, mb_recording_id TEXT, title TEXT, artist TEXT,
      album TEXT, album_artist TEXT, track_no INTEGER, status TEXT NOT NULL DEFAULT 'new', error TEXT);
    CREATE TABLE audio_vec (track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
      model_id TEXT NOT NULL, preproc_version TEXT NOT NULL, vec BLOB NOT NULL,
      cache_status TEXT NOT NULL DEFAULT 'local');
    CREATE TABLE text_tag (track_id INTEGER NOT NULL, source TEXT NOT NULL, kind TEXT NOT NULL,
      level TEXT NOT NULL, name TEXT NOT NULL, weight REAL NOT NULL,
      PRIMARY KEY (track_id, source, kind, level, name));
    CREATE TABLE lookup_retry (track_id INTEGER PRIMARY KEY, tries INTEGER NOT NULL, next_try INTEGER NOT NULL,
      what TEXT NOT NULL);
    INSERT INTO tracks (id, path, size, mtime, duration_s) VALUES
      (1, '/m/long.flac', 1, 1, 200), (2, '/m/short.flac', 1, 1, 30), (3, '/m/none.flac', 1, 1, NULL);
    INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (1, 'm', 'p', x''), (2, 'm', 'p', x''),
      (3, 'm', 'p', x'');
    INSERT INTO text_tag VALUES
      (1, 'MusicBrainz', 'genre', 'recording', 'rock', 1), (1, 'Last.fm', 'tag', 'release-group', 'rock', 1),
      (1, 'Discogs', 'style', 'artist', 'punk', 1), (1, 'You', 'genre', 'recording', 'mine', 1),
      (1, 'Discogs', 'credit', 'recording', 'x', 1);
    INSERT INTO lookup_retry VALUES (1, 1, 0, 'tags'), (2, 1, 0, 'no-acoustid-key');
  )"));
  ASSERT_TRUE(c.execute_batch("PRAGMA user_version = " + std::to_string(version)));
}

std::int64_t count(Store& s, const std::string& sql) { return s.db().query_one<std::int64_t>(sql).value(); }

TEST(StoreUpgrade, OlderLibraryIsBackedUpUpgradedAndOnlyTheTwoNewestBackupsStay) {
  testing::TempDir dir;
  const auto path = dir / "library.db";
  write_old_library(path, 10);
  const auto backups = dir / "backups";
  fs::create_directories(backups);
  const auto now = fs::file_time_type::clock::now();
  int age = 3;
  for (const char* name : {"library-pre-v10-100.db", "library-pre-v10-200.db", "library-pre-vX.db"}) {
    std::ofstream(backups / name) << "old";
    fs::last_write_time(backups / name, now - std::chrono::hours(age--));
  }
  std::ofstream(backups / "library-pre-v9-1.db.part") << "partial";
  fs::last_write_time(backups / "library-pre-v9-1.db.part", now - 100h);

  base::FakeClock clock(std::chrono::system_clock::time_point(1700000000123ms));
  base::ScopedClock use(clock);
  ::testing::internal::CaptureStderr();
  auto s = Store::open(path);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s) << s.error().chain();

  const auto made = backups / "library-pre-v11-1700000000123.db";
  EXPECT_EQ(said, "store: library backed up before upgrading (v10 -> v11): " + made.string() + "\n");
  EXPECT_THAT(names_in(backups),
              UnorderedElementsAre("library-pre-v11-1700000000123.db", "library-pre-vX.db", "library-pre-v9-1.db.part"));

  // The backup is the library as it was.
  auto copy = sql::Connection::open(made.string()).value();
  EXPECT_EQ(copy.query_one<std::int64_t>("PRAGMA user_version").value(), 10);
  EXPECT_EQ(copy.query_one<std::int64_t>("SELECT count(*) FROM tracks").value(), 3);

  EXPECT_EQ(count(*s, "PRAGMA user_version"), 11);
  EXPECT_EQ(count(*s, "SELECT count(*) FROM lookup_retry"), 2);  // only versions below 9 drop tag retries
}

TEST(StoreUpgrade, AddedColumnsAreBackFilled) {
  testing::TempDir dir;
  const auto path = dir / "library.db";
  write_old_library(path, 10);
  auto s = Store::open(path);
  ASSERT_TRUE(s) << s.error().chain();

  struct Row {
    std::int64_t id;
    double coverage;
  };
  for (auto [id, coverage] : {Row{1, 0.25}, Row{2, 1.0}, Row{3, 0.0}}) {
    EXPECT_DOUBLE_EQ(s->db().query_one<double>("SELECT coverage FROM audio_vec WHERE track_id = ?1", id).value(),
                     coverage)
        << id;
  }
  EXPECT_EQ(s->db().query_one<std::string>("SELECT source FROM audio_vec WHERE track_id = 1").value(), "local");
  // Two fetched sources at recording and release-group level; the artist-level
  // tag, the credit and the user's own tag don't count.
  EXPECT_EQ(count(*s, "SELECT source_count FROM tracks WHERE id = 1"), 2);
  EXPECT_EQ(count(*s, "SELECT source_count FROM tracks WHERE id = 2"), 0);
  EXPECT_EQ(count(*s, "SELECT text_dirty FROM tracks WHERE id = 2"), 0);
}

TEST(StoreUpgrade, VersionsBelowNineDropPendingTagRetries) {
  testing::TempDir dir;
  const auto path = dir / "library.db";
  write_old_library(path, 8);
  auto s = Store::open(path);
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(s->db().query_one<std::string>("SELECT group_concat(what) FROM lookup_retry").value(), "no-acoustid-key");
  EXPECT_EQ(count(*s, "PRAGMA user_version"), 11);
}

TEST(StoreUpgrade, FailedBackupRefusesTheUpgradeAndIsNotRetriedInTheSameRun) {
  testing::TempDir dir;
  const auto path = dir / "library.db";
  write_old_library(path, 10);
  std::ofstream(dir / "backups") << "a file where the folder should be";

  ::testing::internal::CaptureStderr();
  auto first = Store::open(path);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is(OpenError::NoBackup));
  EXPECT_EQ(first.error().text(),
            "Tolvar couldn't back your library up, so it hasn't finished updating. This is usually low disk space. "
            "Free some up and start Tolvar again.");
  EXPECT_THAT(said, HasSubstr("store: library backup before upgrading failed: "));
  EXPECT_THAT(said, HasSubstr("; not updating\n"));

  fs::remove(dir / "backups");  // space freed meanwhile: still refused until restart
  ::testing::internal::CaptureStderr();
  auto second = Store::open(path);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(OpenError::NoBackup));

  auto c = sql::Connection::open(path.string()).value();
  EXPECT_EQ(c.query_one<std::int64_t>("PRAGMA user_version").value(), 10);
  EXPECT_EQ(c.query_optional<std::int64_t>("SELECT 1 FROM sqlite_master WHERE name = 'lyrics'").value(), std::nullopt);
}

TEST(StoreUpgrade, FileWithoutTracksTableGetsNoBackupAndNextOpenIsFast) {
  testing::TempDir dir;
  const auto path = dir / "library.db";
  {
    auto c = sql::Connection::open(path.string()).value();
    ASSERT_TRUE(c.execute_batch("CREATE TABLE something_else (x); PRAGMA user_version = 8;"));
  }
  {
    auto s = Store::open(path);
    ASSERT_TRUE(s) << s.error().chain();
    EXPECT_EQ(count(*s, "PRAGMA user_version"), 11);
    ASSERT_TRUE(s->db().execute("INSERT INTO tracks (path, size, mtime) VALUES ('/m/a', 1, 1)"));
    ASSERT_TRUE(s->db().execute("INSERT INTO tag_proposal VALUES (1, 'title', 'x', 'y', 0)"));
  }
  EXPECT_FALSE(fs::exists(dir / "backups"));
  auto again = Store::open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(count(*again, "SELECT count(*) FROM tag_proposal"), 1);  // fast path: no fix-ups ran
}

TEST(StoreUpgrade, BareFileNameKeepsBackupsInTheCurrentFolder) {
  testing::TempDir dir;
  write_old_library(dir / "library.db", 10);
  const auto before = fs::current_path();
  fs::current_path(dir.path());
  auto s = Store::open("library.db");
  fs::current_path(before);
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(names_in(dir / "backups").size(), 1u);
}

// A current library with enough rows that copying it takes many steps.
Store big_library(const fs::path& path) {
  auto s = Store::open(path).value();
  EXPECT_TRUE(s.db().execute_batch(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
      " INSERT INTO tracks (path, size, mtime) SELECT '/m/' || i || '-' || hex(randomblob(40)), i, i FROM n"));
  return s;
}

bool is_whole_library(const fs::path& file) {
  auto c = sql::Connection::open(file.string());
  if (!c) return false;
  auto check = c->query_one<std::string>("PRAGMA integrity_check");
  return check && *check == "ok" && c->query_one<std::int64_t>("SELECT count(*) FROM tracks").value_or(0) == 20000;
}

TEST(StoreBackup, ACopyCutShortNeverCountsAndNeverCostsAGoodBackup) {
  testing::TempDir dir;
  const auto path = dir / "library.db";
  const auto backups = dir / "backups";
  {
    auto s = big_library(path);
    fs::create_directories(backups);
    const auto now = fs::file_time_type::clock::now();
    for (const auto& [name, age] : {std::pair{"library-pre-v11-100.db", 2h}, std::pair{"library-pre-v11-200.db", 1h}}) {
      ASSERT_TRUE(s.db().execute("VACUUM INTO ?1", (backups / name).string()));
      fs::last_write_time(backups / name, now - age);
    }
  }

  // A process killed while its copy is half written.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    auto s = Store::open(path);
    if (!s) ::_exit(2);
    static int steps = 0;
    ::sqlite3_progress_handler(
        s->db().raw(), 1000, [](void*) -> int {
          if (++steps == 40) ::raise(SIGKILL);
          return 0;
        },
        nullptr);
    (void)backup_before_upgrade(*s, path, 12);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the copy finished before the kill";

  // The next attempt keeps the newest good backup beside its own.
  auto s = Store::open(path);
  ASSERT_TRUE(s);
  const auto made = backup_before_upgrade(*s, path, 12);
  ASSERT_TRUE(made) << made.error().chain();
  std::set<std::string> kept;
  for (const auto& name : names_in(backups)) {
    if (!name.ends_with(".db")) continue;
    kept.insert(name);
    EXPECT_TRUE(is_whole_library(backups / name)) << name;
  }
  EXPECT_EQ(kept, (std::set<std::string>{"library-pre-v11-200.db", made->filename().string()}));
}

TEST(StoreBackup, AnEarlierBackupOfTheSameNameIsNeverReplacedOrRemoved) {
  testing::TempDir dir;
  const auto path = dir / "library.db";
  const auto backups = dir / "backups";
  auto s = big_library(path);
  fs::create_directories(backups);
  base::FakeClock clock(std::chrono::system_clock::time_point(1700000000123ms));
  base::ScopedClock use(clock);
  const auto same = backups / "library-pre-v12-1700000000123.db";
  ASSERT_TRUE(s.db().execute("VACUUM INTO ?1", same.string()));
  const auto before = fs::file_size(same);

  // A copy that fails half-way removes what it wrote, and only that.
  ::sqlite3_progress_handler(s.db().raw(), 1000, [](void*) -> int { return 1; }, nullptr);
  EXPECT_FALSE(backup_before_upgrade(s, path, 12));
  EXPECT_EQ(names_in(backups), (std::set<std::string>{same.filename().string()}));
  EXPECT_EQ(fs::file_size(same), before);

  // One that succeeds takes a name of its own.
  ::sqlite3_progress_handler(s.db().raw(), 0, nullptr, nullptr);
  const auto made = backup_before_upgrade(s, path, 12);
  ASSERT_TRUE(made) << made.error().chain();
  EXPECT_EQ(made->filename(), "library-pre-v12-1700000000123-1.db");
  EXPECT_EQ(names_in(backups), (std::set<std::string>{same.filename().string(), made->filename().string()}));
  EXPECT_TRUE(is_whole_library(same));
  EXPECT_TRUE(is_whole_library(*made));
}

}  // namespace
}  // namespace tolvar::core::store
