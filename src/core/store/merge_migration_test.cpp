#include "core/store/merge_migration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "base/clock.h"
#include "core/store/merge.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// A library written before album merges: albums whose tracks carry album
// overrides, and the marker of the conversion not yet written.
class MergeMigration : public testing::StoreTest {
 protected:
  MergeMigration() : clock_(std::chrono::system_clock::time_point(5000s)), scoped_(clock_) {
    forget_conversion();
  }

  void forget_conversion() { EXPECT_TRUE(store().db().execute("DELETE FROM album_merge_mig")); }

  std::vector<std::int64_t> album(int tracks, const std::string& artist, const std::string& title,
                                  const char* release_group = nullptr) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < tracks; ++i) {
      const auto id = add_track(fmt::format("/m/{}/{}/{}.flac", artist, title, i));
      EXPECT_TRUE(store().db().execute(
          "UPDATE tracks SET artist = ?2, album = ?3, mb_release_group_id = ?4, fingerprint = ?5 WHERE id = ?1", id,
          artist, title, release_group ? std::optional<std::string>(release_group) : std::nullopt,
          fmt::format("fp-{}", id)));
      ids.push_back(id);
    }
    return ids;
  }

  void override_album(std::int64_t id, const std::string& value, std::optional<std::string> album_artist = {},
                      std::int64_t edited_at = 100) {
    ASSERT_TRUE(store().db().execute("INSERT INTO field_override VALUES (?1, 'album', ?2)", id, value));
    ASSERT_TRUE(store().db().execute("INSERT INTO edits (track_id, field, old, new, at) VALUES (?1, 'album', NULL, ?2, ?3)",
                                     id, value, edited_at));
    if (album_artist) {
      ASSERT_TRUE(store().db().execute("INSERT INTO field_override VALUES (?1, 'album_artist', ?2)", id, *album_artist));
    }
  }

  std::uint64_t migrate() {
    auto r = migrate_merges(store());
    EXPECT_TRUE(r) << r.error().chain();
    return r.value_or(999);
  }

  std::set<std::string> copies() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir().path())) {
      if (e.path().filename().string().find("pre-merge") != std::string::npos) names.insert(e.path().filename());
    }
    return names;
  }

  std::vector<std::string> merge_rows() {
    std::vector<std::string> rows;
    auto st = store().db().prepare(
        "SELECT from_key || ' > ' || into_key || ' | ' || title || ' | ' || COALESCE(album_artist, '-') || ' | '"
        " || COALESCE(art_key, '-') || ' | ' || at FROM album_merge ORDER BY from_key");
    while (st->step().value_or(false)) rows.push_back(st->text(0));
    return rows;
  }

  base::FakeClock clock_;
  base::ScopedClock scoped_;
};

TEST_F(MergeMigration, OnlyWholeAlbumsOverriddenToOneNameWereMerges) {
  auto nine = album(10, "A", "Nine of ten");
  for (int i = 0; i < 9; ++i) override_album(nine[i], "Big", {}, 100 + i);
  auto eight = album(10, "A", "Eight of ten");
  for (int i = 0; i < 8; ++i) override_album(eight[i], "Big");
  auto both = album(2, "A", "Two of two");
  for (auto id : both) override_album(id, "Big");
  auto two_of_three = album(3, "A", "Two of three");
  override_album(two_of_three[0], "Big");
  override_album(two_of_three[1], "Big");
  auto two_names = album(3, "A", "Two names");
  override_album(two_names[0], "Big");
  override_album(two_names[1], "Big");
  override_album(two_names[2], "Other");
  auto two_artists = album(3, "A", "Two artists");
  override_album(two_artists[0], "Big", "P");
  override_album(two_artists[1], "Big", "P");
  override_album(two_artists[2], "Big", "Q");
  auto case_only = album(2, "A", "Case only");
  for (auto id : case_only) override_album(id, " CASE ONLY ");
  // The third track is a second copy of the first: it counts as overridden.
  auto copy = album(3, "A", "With a copy");
  override_album(copy[0], "Big");
  override_album(copy[1], "Big");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET fingerprint = (SELECT fingerprint FROM tracks WHERE id = ?1)"
                                   " WHERE id = ?2", copy[0], copy[2]));
  // A blank stored album is no album at all.
  auto blank = album(1, "A", "  ");
  override_album(blank[0], "Big");

  EXPECT_EQ(migrate(), 3u);
  // The first album converted is the target's album for the later ones.
  EXPECT_THAT(merge_rows(), ElementsAre("a|nine of ten > a|big | Big | - | a|nine of ten | 108",
                                        "a|two of two > a|big | Big | - | a|nine of ten | 100",
                                        "a|with a copy > a|big | Big | - | a|nine of ten | 100"));
  // The overrides stay where they were.
  EXPECT_EQ(count("SELECT count(*) FROM field_override"), 9 + 8 + 2 + 2 + 3 + 6 + 2 + 2 + 1);
}

TEST_F(MergeMigration, ConvertsOnceAfterACopyAndNeverAgain) {
  const auto target = album(2, "Band", "Best", "rg-best");
  const auto disc = album(2, "Band", "Best Disc 2", "rg-disc");
  for (auto id : disc) override_album(id, "Best", {}, 200);
  ASSERT_TRUE(store().db().execute_batch("INSERT INTO album_rating VALUES ('rg-disc', 7, 1)"));

  EXPECT_EQ(migrate(), 1u);
  // The target album's own key carries the cover, rating and marks.
  EXPECT_THAT(merge_rows(), ElementsAre("band|best disc 2 > band|best | Best | - | rg-best | 200"));
  EXPECT_EQ(store().album_key(disc[0]).value(), "rg-best");
  EXPECT_EQ(store().album_key(target[0]).value(), "rg-best");
  EXPECT_EQ(text("SELECT half FROM album_rating WHERE album_key = 'rg-best'"), "7");
  EXPECT_EQ(count("SELECT count(*) FROM album_merge_mig"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM field_override"), 2);

  // The copy was made before anything was written.
  ASSERT_THAT(copies(), ElementsAre("library.pre-merge-5000.db"));
  {
    auto copy = sql::Connection::open((dir() / "library.pre-merge-5000.db").string());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->query_one<std::int64_t>("SELECT count(*) FROM album_merge").value(), 0);
    EXPECT_EQ(copy->query_one<std::int64_t>("SELECT count(*) FROM album_merge_mig").value(), 0);
    EXPECT_EQ(copy->query_one<std::int64_t>("SELECT count(*) FROM field_override").value(), 2);
  }

  // Later runs only rebuild the flat table.
  clock_.advance(2s);
  ASSERT_TRUE(store().db().execute("DELETE FROM album_merge_flat"));
  EXPECT_EQ(migrate(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM album_merge_flat"), 1);
  EXPECT_THAT(copies(), ElementsAre("library.pre-merge-5000.db"));

  // Opening the library converts only while the marker is missing.
  ASSERT_TRUE(store().db().execute("DELETE FROM album_merge"));
  ASSERT_TRUE(Store::open(dir() / "library.db"));
  EXPECT_THAT(merge_rows(), IsEmpty());

  forget_conversion();
  ASSERT_TRUE(Store::open(dir() / "library.db"));
  EXPECT_EQ(merge_rows().size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM album_merge_mig"), 1);
  EXPECT_THAT(copies(), ElementsAre("library.pre-merge-5000.db", "library.pre-merge-5002.db"));
}

TEST_F(MergeMigration, ArtKeysTakeTheAlbumRowsAlongAndFallBackToTheMergedAlbumsKey) {
  // No track is in the target album: the merged album keeps its own key.
  const auto lone = album(2, "Band", "Lone", "rg-lone");
  for (auto id : lone) override_album(id, "Renamed", "Someone");
  // Two albums into one new name: the second finds the first already there.
  const auto first = album(2, "X", "First", "rg-1");
  const auto second = album(2, "X", "Second", "rg-2");
  for (auto id : first) override_album(id, "Joined");
  for (auto id : second) override_album(id, "Joined");
  ASSERT_TRUE(store().db().execute_batch(R"(
    INSERT INTO album_ok VALUES ('rg-2', 9);
    INSERT INTO album_art VALUES ('rg-2', 'u', 'd', 'web', 3);
  )"));

  EXPECT_EQ(migrate(), 3u);
  EXPECT_THAT(merge_rows(), ElementsAre("band|lone > someone|renamed | Renamed | Someone | rg-lone | 100",
                                        "x|first > x|joined | Joined | - | rg-1 | 100",
                                        "x|second > x|joined | Joined | - | rg-1 | 100"));
  EXPECT_EQ(text("SELECT group_concat(album_key, ',') FROM (SELECT album_key FROM album_ok ORDER BY 1)"), "rg-1,rg-2");
  EXPECT_EQ(count("SELECT count(*) FROM album_art WHERE album_key = 'rg-1'"), 1);
}

TEST_F(MergeMigration, NothingToConvertMeansNoCopyButTheMarker) {
  override_album(album(3, "A", "Plain")[0], "Just an edit");  // one track of three: an ordinary edit
  EXPECT_EQ(migrate(), 0u);
  EXPECT_THAT(copies(), IsEmpty());
  EXPECT_EQ(count("SELECT count(*) FROM album_merge_mig"), 1);
}

TEST_F(MergeMigration, AFailedConversionKeepsItsCopyAndIsTriedAgain) {
  for (auto id : album(2, "A", "Album")) override_album(id, "New");
  ASSERT_TRUE(store().db().execute_batch(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON album_merge BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto r = migrate_merges(store());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), ::testing::HasSubstr("refused"));
  EXPECT_FALSE(store().db().in_transaction());
  EXPECT_EQ(count("SELECT count(*) FROM album_merge_mig"), 0);
  EXPECT_THAT(copies(), ElementsAre("library.pre-merge-5000.db"));

  ASSERT_TRUE(store().db().execute_batch("DROP TRIGGER refuse"));
  EXPECT_EQ(migrate(), 1u);  // the copy of the same second serves
  EXPECT_THAT(copies(), ElementsAre("library.pre-merge-5000.db"));
}

TEST_F(MergeMigration, TheCopyIsNamedAfterTheDatabaseAndMadeOncePerSecond) {
  const auto first = store().backup_copy("pre-merge").value();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, dir() / "library.pre-merge-5000.db");
  add_track("/m/after.flac");
  EXPECT_EQ(store().backup_copy("pre-merge").value(), first);
  auto copy = sql::Connection::open(first->string());
  EXPECT_EQ(copy->query_one<std::int64_t>("SELECT count(*) FROM tracks").value(), 0);

  // A name without an extension gets one.
  auto bare = Store::open(dir() / "lib");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->backup_copy("label").value(), dir() / "lib.label-5000.db");
  EXPECT_TRUE(fs::exists(dir() / "lib.label-5000.db"));

  auto memory = Store::open(":memory:");
  ASSERT_TRUE(memory) << memory.error().chain();
  EXPECT_EQ(memory->backup_copy("pre-merge").value(), std::nullopt);
}

}  // namespace
}  // namespace tolvar::core::store
