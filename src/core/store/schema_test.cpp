#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/schema.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;

class Schema : public testing::StoreTest {};

TEST_F(Schema, BatchesRunTwiceWithoutChangeOrFailure) {
  const std::string_view batches[] = {kMainSchema,         kAlbumMergeSchema,   kCleanSlateSchema,   kLookupRetrySchema,
                                      kHandsoffSharedSchema, kAlbumFoundSchema,  kAlbumLookupSchema,  kMutantCaptureSchema,
                                      kReleaseRejectSchema, kPlaysBarSchema,     kTolvarTagSchema,    kUploadRefusedSchema,
                                      kPlaycountFileSchema, kShareLinkSchema,    kListensOutSchema};
  for (auto b : batches) {
    ASSERT_TRUE(store().db().execute_batch(b));
    ASSERT_TRUE(store().db().execute_batch(b));
  }
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 41 + 17);
}

TEST_F(Schema, TablesCreatedOnFirstUseFollowTheirTracks) {
  for (auto b : {kCleanSlateSchema, kLookupRetrySchema, kHandsoffSharedSchema, kReleaseRejectSchema, kPlaysBarSchema,
                 kShareLinkSchema, kListensOutSchema, kMutantCaptureSchema}) {
    ASSERT_TRUE(store().db().execute_batch(b));
  }
  auto id = add_track("/m/a.flac");
  ASSERT_TRUE(store().db().execute_batch(
      "INSERT INTO lookup_retry VALUES (" + std::to_string(id) + ", 1, 0, 'tags');"
      "INSERT INTO plays_bar (track_id, plays, last_day) VALUES (" + std::to_string(id) + ", 1, 1);"
      "INSERT INTO share_link VALUES (" + std::to_string(id) + ", 'deezer', 'u', 'derived');"
      "INSERT INTO listens_out (account, track_id, started_at) VALUES ('me', " + std::to_string(id) + ", 5);"
      "INSERT INTO mutant_capture VALUES (" + std::to_string(id) + ", '', '');"
      "INSERT INTO clean_slate_move (track_id, src, dest, at) VALUES (" + std::to_string(id) + ", '/a', '/b', 1);"
      "INSERT INTO handsoff_shared VALUES (" + std::to_string(id) + ", 'm', 'p', 1);"
      "INSERT INTO release_reject VALUES ('k', 'r', 1);"));
  ASSERT_FALSE(store().db().execute("INSERT INTO listens_out (account, track_id, started_at) VALUES ('me', ?1, 5)", id));

  ASSERT_TRUE(store().db().execute("DELETE FROM tracks WHERE id = ?1", id));
  for (auto t : {"lookup_retry", "plays_bar", "share_link", "listens_out", "mutant_capture"}) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + t), 0) << t;
  }
  for (auto t : {"clean_slate_move", "handsoff_shared", "release_reject"}) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + t), 1) << t;
  }
}

TEST_F(Schema, LongFileTagValuesAreStoredButKeptOutOfTheIndex) {
  auto id = add_track("/m/a.flac");
  ASSERT_TRUE(store().db().execute("INSERT INTO mutant_tag VALUES (?1, 'lyrics', ?2, 1)", id, std::string(512, 'x')));
  ASSERT_TRUE(store().db().execute("INSERT INTO mutant_tag VALUES (?1, 'genre', 'Rock', 1)", id));
  EXPECT_EQ(count("SELECT count(*) FROM mutant_tag INDEXED BY mutant_tag_value WHERE value = 'rock' COLLATE NOCASE"
                  " AND length(value) < 512"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM mutant_tag"), 2);
}

TEST(SchemaText, TableNamesAreReadFromTheBatches) {
  EXPECT_THAT(tables_created_by("CREATE TABLE IF NOT EXISTS a_1(x); create table b (y);\n"
                                "CREATE TABLE IF NOT EXISTS c\n(z);"),
              ElementsAre("a_1", "c"));
  EXPECT_THAT(tables_created_by(kAlbumMergeSchema), ElementsAre("album_merge", "album_merge_mig", "album_merge_flat"));
  EXPECT_EQ(tables_created_by(kMainSchema).size(), 38u);
}

}  // namespace
}  // namespace tolvar::core::store
