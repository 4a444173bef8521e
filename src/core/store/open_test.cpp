#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "base/testing/files.h"
#include "base/clock.h"
#include "base/thread.h"
#include "core/store/schema.h"
#include "core/store/storage_path.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::store {
namespace {

using ::tolvar::test_support::read_file;

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

Store open_ok(const fs::path& p) {
  auto s = Store::open(p);
  EXPECT_TRUE(s) << s.error().chain();
  return std::move(*s);
}

std::int64_t count(Store& s, const std::string& sql) { return s.db().query_one<std::int64_t>(sql).value(); }

std::vector<std::string> columns(Store& s, const std::string& table) {
  std::vector<std::string> out;
  auto st = s.db().prepare("PRAGMA table_info(" + table + ")").value();
  while (st.step().value()) out.push_back(st.text(1));
  return out;
}

std::set<std::string> tables(Store& s) {
  std::set<std::string> out;
  auto st = s.db().prepare("SELECT name FROM sqlite_master WHERE type = 'table'").value();
  while (st.step().value()) out.insert(st.text(0));
  return out;
}

// Opening again takes the fast path exactly when the full preparation (whose
// fix-ups empty tag_proposal) did not run.
void leave_a_proposal(Store& s) {
  ASSERT_TRUE(s.db().execute("INSERT INTO tracks (path, size, mtime) VALUES ('/m/a.flac', 1, 1)"));
  ASSERT_TRUE(s.db().execute("INSERT INTO tag_proposal VALUES (1, 'title', 'x', 'y', 0)"));
}
bool took_fast_path(Store& s) { return count(s, "SELECT count(*) FROM tag_proposal") == 1; }

TEST(StoreOpen, NewFileGetsEveryTableAndColumnAndTheCurrentVersion) {
  testing::TempDir dir;
  auto s = open_ok(dir / "library.db");

  EXPECT_EQ(expected_tables().size(), 41u);
  std::set<std::string> want(expected_tables().begin(), expected_tables().end());
  auto have = tables(s);
  for (const auto& t : want) EXPECT_TRUE(have.contains(t)) << t;

  EXPECT_THAT(columns(s, "tracks"),
              ElementsAreArray({"id", "path", "size", "mtime", "duration_s", "fingerprint", "mb_recording_id",
                                "title", "artist", "album", "album_artist", "track_no", "status", "error",
                                "title_original", "album_original", "title_source", "album_source", "mb_release_id",
                                "mb_release_group_id", "needs_review", "artist_original", "album_artist_original",
                                "mb_artist_id", "artist_source", "source_count", "text_dirty", "missing_was",
                                "duplicate_of", "file_ver", "file_ver_local"}));
  EXPECT_THAT(columns(s, "audio_vec"),
              ElementsAreArray({"track_id", "model_id", "preproc_version", "vec", "cache_status", "source", "coverage"}));
  EXPECT_THAT(columns(s, "scan_ignore"), ElementsAreArray({"path", "size", "mtime_ms", "born_ms"}));

  EXPECT_EQ(count(s, "PRAGMA user_version"), 11);
  EXPECT_EQ(s.db().query_one<std::string>("PRAGMA journal_mode").value(), "wal");
  EXPECT_EQ(count(s, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(count(s, "SELECT count(*) FROM album_merge_mig"), 1);  // nothing to convert, and marked done
  EXPECT_FALSE(fs::exists(dir / "backups"));                         // a new file needs no backup
}

TEST(StoreOpen, DeletingATrackTakesItsRowsAlongButNotTheJournalOrAlbumRows) {
  testing::TempDir dir;
  auto s = open_ok(dir / "library.db");
  ASSERT_TRUE(s.db().execute_batch(R"(
    INSERT INTO tracks (id, path, size, mtime) VALUES (7, '/m/a.flac', 1, 1);
    INSERT INTO lyrics (track_id, text) VALUES (7, 'la');
    INSERT INTO mutant_tag VALUES (7, 'genre', 'rock', 1);
    INSERT INTO file_ops (track_id, src, dest, at) VALUES (7, '/a', '/b', 1);
    INSERT INTO album_rating VALUES ('k', 4, 1);
  )"));
  ASSERT_TRUE(s.db().execute("DELETE FROM tracks WHERE id = 7"));
  EXPECT_EQ(count(s, "SELECT count(*) FROM lyrics") + count(s, "SELECT count(*) FROM mutant_tag"), 0);
  EXPECT_EQ(count(s, "SELECT count(*) FROM file_ops") + count(s, "SELECT count(*) FROM album_rating"), 2);
}

TEST(StoreOpen, NewerLibraryIsRefusedAndLeftUntouched) {
  testing::TempDir dir;
  const auto path = dir / "library.db";
  {
    auto c = sql::Connection::open(path.string()).value();
    ASSERT_TRUE(c.execute_batch("CREATE TABLE future (x); PRAGMA user_version = 12;"));
  }
  const auto before = read_file(path);

  auto s = Store::open(path);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(OpenError::NeedsNewerApp));
  EXPECT_EQ(s.error().text(), "This library needs a newer Tolvar.");
  EXPECT_EQ(open_error_name(OpenError::NeedsNewerApp), "NeedsNewerApp");
  EXPECT_EQ(read_file(path), before);
}

TEST(StoreOpen, SecondOpenTakesTheFastPathAlsoThroughASymlinkButNotForACopy) {
  testing::TempDir dir;
  const auto path = dir / "library.db";
  {
    auto s = open_ok(path);
    leave_a_proposal(s);
  }
  fs::create_symlink(path, dir / "link.db");
  {
    auto again = open_ok(path);
    EXPECT_TRUE(took_fast_path(again));
  }
  {
    auto via_link = open_ok(dir / "link.db");
    EXPECT_TRUE(took_fast_path(via_link));
    EXPECT_EQ(count(via_link, "PRAGMA foreign_keys"), 1);
  }
  fs::copy_file(path, dir / "copy.db");
  auto copy = open_ok(dir / "copy.db");
  EXPECT_FALSE(took_fast_path(copy));  // another file: prepared afresh
}

TEST(StoreOpen, DroppedTableIsRecreatedWithoutABackup) {
  testing::TempDir dir;
  const auto path = dir / "library.db";
  {
    auto s = open_ok(path);
    leave_a_proposal(s);
    ASSERT_TRUE(s.db().execute_batch("DROP TABLE lyrics; DROP TABLE album_merge_flat;"));
  }
  auto s = open_ok(path);
  EXPECT_FALSE(took_fast_path(s));
  EXPECT_TRUE(table_exists(s, "lyrics").value());
  EXPECT_TRUE(table_exists(s, "album_merge_flat").value());
  EXPECT_FALSE(fs::exists(dir / "backups"));
  EXPECT_EQ(count(s, "PRAGMA user_version"), 11);
}

TEST(StoreOpen, ReopenGivesAWorkerItsOwnConnectionToTheSameFile) {
  testing::TempDir dir;
  auto s = open_ok(dir / "library.db");
  auto second = s.reopen();
  ASSERT_TRUE(second) << second.error().chain();
  ASSERT_TRUE(second->has_value());

  std::optional<Store> worker_store = std::move(**second);
  base::Result<std::int64_t> written = base::fail("not run");
  {
    auto t = base::spawn_named("store", [&] {
      written = worker_store->db().execute("INSERT INTO tracks (path, size, mtime) VALUES ('/m/w.flac', 1, 1)");
      if (written) written = worker_store->db().query_one<std::int64_t>("PRAGMA foreign_keys");
    });
  }
  ASSERT_TRUE(written) << written.error().chain();
  EXPECT_EQ(*written, 1);
  EXPECT_EQ(count(s, "SELECT count(*) FROM tracks WHERE path = '/m/w.flac'"), 1);
}

TEST(StoreOpen, ReopenOfAnInMemoryDatabaseGivesNone) {
  auto s = open_ok(":memory:");
  auto second = s.reopen();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());
}

TEST(StoreOpen, QuickCheckOfASoundFileFindsNothing) {
  testing::TempDir dir;
  auto s = open_ok(dir / "library.db");
  leave_a_proposal(s);
  EXPECT_THAT(s.quick_check().value(), IsEmpty());
}

TEST(StoreOpen, BrokenFilesGiveClearErrorsNeverACrash) {
  testing::TempDir dir;
  // A sound library with enough rows to span many pages, cut at several places.
  const auto good = dir / "good.db";
  {
    auto s = open_ok(good);
    ASSERT_TRUE(s.db().execute_batch(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
        " INSERT INTO tracks (path, size, mtime, title) SELECT '/m/' || i || '.flac', i, i, hex(randomblob(64)) FROM n;"
        "PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  const auto bytes = read_file(good);
  ASSERT_GT(bytes.size(), 100000u);

  struct Case {
    std::string name;
    std::string content;
  };
  const Case cases[] = {
      {"garbage", std::string(8192, 'x')},
      {"header-only", bytes.substr(0, 100)},
      {"half", bytes.substr(0, bytes.size() / 2)},
      {"one-page", bytes.substr(0, 4096)},
      {"scribbled", [&] {
         auto b = bytes;
         for (std::size_t i = 4096 * 3; i < b.size(); i += 512) b[i] = '\x5a';
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (c.name + ".db");
    std::ofstream(path, std::ios::binary) << c.content;
    auto s = Store::open(path);
    if (!s) {
      EXPECT_FALSE(s.error().chain().empty());
      continue;
    }
    // It opened: the damage must then show in the integrity check.
    auto problems = s->quick_check();
    if (problems) {
      EXPECT_FALSE(problems->empty());
    }
  }
  auto garbage = Store::open(dir / "garbage.db");
  ASSERT_FALSE(garbage);
  EXPECT_THAT(garbage.error().chain(), HasSubstr("file is not a database"));
}

TEST(StoreOpen, PathsSqliteCantTakeAreErrors) {
  testing::TempDir dir;
  EXPECT_FALSE(Store::open(dir / "missing" / "folder" / "library.db"));
  EXPECT_FALSE(Store::open(std::string("lib\0rary.db", 11)));
}

TEST(LibraryStorePath, ResolvesOnceAndKeepsTheAnswer) {
  detail::reset_library_store_path_for_tests();
  testing::TempDir dir;
  int calls = 0;
  install_storage_resolver([&]() -> base::Result<StorageLocation> {
    ++calls;
    return StorageLocation{dir / "library.db", dir / "Library"};
  });
  EXPECT_FALSE(existing_library_path());  // not created yet
  auto first = library_store_path();
  EXPECT_TRUE(first.resolved);
  EXPECT_EQ(first.db, dir / "library.db");
  EXPECT_EQ(first.library_folder, dir / "Library");
  (void)open_ok(*first.db);
  EXPECT_EQ(existing_library_path(), dir / "library.db");
  EXPECT_EQ(calls, 1);

  detail::reset_library_store_path_for_tests();
  install_storage_resolver([&]() -> base::Result<StorageLocation> { return base::fail("no data dir"); });
  auto failed = library_store_path();
  EXPECT_TRUE(failed.resolved);
  EXPECT_FALSE(failed.db);
  EXPECT_FALSE(existing_library_path());
}

}  // namespace
}  // namespace tolvar::core::store
