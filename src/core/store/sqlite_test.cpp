#include "core/store/sqlite.h"

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"

namespace tolvar::core::sql {
namespace {

Connection memory_db() {
  auto c = Connection::open(":memory:");
  EXPECT_TRUE(c) << c.error().chain();
  return std::move(*c);
}

TEST(ImmediateTransaction, CommitsOnSuccessAndRollsBackEverythingOnFailure) {
  auto db = memory_db();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER NOT NULL)"));

  auto ok = immediate_transaction(db, [&]() -> Result<void> {
    TRY(db.execute("INSERT INTO t VALUES ('a', 1)"));
    TRY(db.execute("INSERT INTO t VALUES ('b', 2)"));
    return {};
  });
  ASSERT_TRUE(ok) << ok.error().chain();

  auto failed = immediate_transaction(db, [&]() -> Result<void> {
    TRY(db.execute("INSERT INTO t VALUES ('c', 3)"));
    TRY(db.execute("INSERT INTO t VALUES ('a', 4)"));  // breaks the key
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("UNIQUE"), std::string::npos) << failed.error().text();
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(db.query_one<std::int64_t>("SELECT count(*) FROM t").value(), 2);
}

TEST(ImmediateTransaction, RollsBackWhenTheBodyThrows) {
  auto db = memory_db();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (v INTEGER)"));
  EXPECT_THROW((void)immediate_transaction(db,
                                           [&]() -> Result<void> {
                                             (void)db.execute("INSERT INTO t VALUES (1)");
                                             throw std::runtime_error("boom");
                                           }),
               std::runtime_error);
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(db.query_one<std::int64_t>("SELECT count(*) FROM t").value(), 0);
}

TEST(ImmediateTransaction, InsideACallersTransactionOnlyItsOwnWritesAreUndone) {
  auto db = memory_db();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (k TEXT PRIMARY KEY)"));
  ASSERT_TRUE(db.execute_batch("BEGIN IMMEDIATE"));
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES ('outer')"));
  ASSERT_TRUE(immediate_transaction(db, [&]() -> Result<void> {
    TRY(db.execute("INSERT INTO t VALUES ('kept')"));
    return {};
  }));
  EXPECT_TRUE(db.in_transaction());  // the caller still decides when to commit
  auto failed = immediate_transaction(db, [&]() -> Result<void> {
    TRY(db.execute("INSERT INTO t VALUES ('undone')"));
    TRY(db.execute("INSERT INTO t VALUES ('outer')"));  // breaks the key
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_THROW((void)immediate_transaction(db,
                                           [&]() -> Result<void> {
                                             (void)db.execute("INSERT INTO t VALUES ('thrown')");
                                             throw std::runtime_error("boom");
                                           }),
               std::runtime_error);
  ASSERT_TRUE(db.in_transaction());
  ASSERT_TRUE(db.execute_batch("COMMIT"));
  EXPECT_EQ(db.query_one<std::int64_t>("SELECT count(*) FROM t").value(), 2);
  EXPECT_EQ(db.query_one<std::int64_t>("SELECT count(*) FROM t WHERE k IN ('outer', 'kept')").value(), 2);
}

TEST(UpdateThenInsert, WritesOnlyWhatChangedAndKeepsTheRowsOtherColumns) {
  auto db = memory_db();
  ASSERT_TRUE(db.execute_batch(
      "CREATE TABLE r (track_id INTEGER, key TEXT, value TEXT NOT NULL, at INTEGER NOT NULL, extra TEXT,"
      " PRIMARY KEY (track_id, key))"));
  constexpr std::string_view kUpdate = "UPDATE r SET value = ?3, at = ?4 WHERE track_id = ?1 AND key = ?2 AND value IS NOT ?3";
  constexpr std::string_view kInsert =
      "INSERT INTO r (track_id, key, value, at) SELECT ?1, ?2, ?3, ?4"
      " WHERE NOT EXISTS (SELECT 1 FROM r WHERE track_id = ?1 AND key = ?2)";

  struct Step {
    const char* value;
    std::int64_t at;
    bool changed;
    std::int64_t at_after;
  };
  const Step steps[] = {
      {"rock", 10, true, 10},   // new row
      {"rock", 20, false, 10},  // same value: untouched, time kept
      {"jazz", 30, true, 30},   // new value
      {"", 40, true, 40},       // a removal is a kept tombstone
  };
  for (const auto& s : steps) {
    auto changed = update_then_insert(db, kUpdate, kInsert, std::int64_t{1}, "genre", s.value, s.at);
    ASSERT_TRUE(changed) << changed.error().chain();
    EXPECT_EQ(*changed, s.changed) << s.value;
    EXPECT_EQ(db.query_one<std::int64_t>("SELECT at FROM r").value(), s.at_after) << s.value;
    if (s.at == 10) {
      ASSERT_TRUE(db.execute("UPDATE r SET extra = 'kept'"));
    }
  }
  EXPECT_EQ(db.query_one<std::int64_t>("SELECT count(*) FROM r").value(), 1);
  EXPECT_EQ(db.query_one<std::string>("SELECT extra FROM r").value(), "kept");
}

TEST(StatementCache, EvictsLeastRecentlyUsedWithoutDisturbingStatementsInUse) {
  auto db = memory_db();
  db.set_cache_capacity(2);
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3)"));

  auto outer = db.prepare_cached("SELECT v FROM t ORDER BY v");
  ASSERT_TRUE(outer);
  ASSERT_TRUE((*outer)->step().value());
  EXPECT_EQ((*outer)->int64(0), 1);
  // Fill and churn the cache while the outer statement is lent out, including
  // a second copy of the very same text.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(db.query_one<std::int64_t>("SELECT ?1 + " + std::to_string(i), std::int64_t{1}).value(), 1 + i);
    EXPECT_EQ(db.query_one<std::int64_t>("SELECT v FROM t ORDER BY v").value(), 1);
  }
  ASSERT_TRUE((*outer)->step().value());
  EXPECT_EQ((*outer)->int64(0), 2);
}

TEST(Statement, ReadsNullsTextAndBlobs) {
  auto db = memory_db();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (a TEXT, b BLOB, c REAL)"));
  const std::uint8_t bytes[] = {0, 1, 2, 255};
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1, ?2, ?3)", std::nullopt, Blob(bytes), 0.25));
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1, ?2, ?3)", std::string("a\0b", 3), Blob(), std::optional<double>()));
  auto st = db.prepare("SELECT a, b, c, typeof(b) FROM t ORDER BY rowid");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->opt_text(0), std::nullopt);
  EXPECT_EQ(st->blob(1), std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
  EXPECT_EQ(st->opt_real(2), 0.25);
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->text(0), std::string("a\0b", 3));
  EXPECT_EQ(st->text(3), "blob");  // an empty blob stays a blob
  EXPECT_EQ(st->opt_real(2), std::nullopt);
  EXPECT_FALSE(st->step().value());
}

TEST(Connection, OpenFailuresAreErrorsWithSqlitesWords) {
  testing::TempDir dir;
  auto missing_folder = Connection::open((dir.path() / "no" / "such" / "x.db").string());
  ASSERT_FALSE(missing_folder);
  EXPECT_NE(missing_folder.error().chain().find("unable to open database file"), std::string::npos)
      << missing_folder.error().chain();

  auto nul = Connection::open(std::string("a\0b.db", 6));
  ASSERT_FALSE(nul);

  auto db = memory_db();
  auto bad = db.execute("SELEKT 1");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("syntax error"), std::string::npos) << bad.error().text();
  EXPECT_TRUE(bad.error().kind().is_a<SqliteCode>());
}

}  // namespace
}  // namespace tolvar::core::sql
