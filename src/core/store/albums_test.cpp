#include "core/store/albums.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include <fmt/format.h>

#include "base/clock.h"
#include "core/store/merge.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

std::optional<std::string> opt(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

struct Columns {
  const char* release_group = nullptr;
  const char* release = nullptr;
  const char* album_artist = nullptr;
  const char* artist = nullptr;
  const char* album = nullptr;
};

class AlbumKeys : public testing::StoreTest {
 protected:
  std::int64_t track(const std::string& path, const Columns& c, const std::string& status = "tagged") {
    const auto id = add_track(path, status);
    EXPECT_TRUE(store().db().execute(
        "UPDATE tracks SET mb_release_group_id = ?2, mb_release_id = ?3, album_artist = ?4, artist = ?5, album = ?6"
        " WHERE id = ?1",
        id, opt(c.release_group), opt(c.release), opt(c.album_artist), opt(c.artist), opt(c.album)));
    return id;
  }

  void merge_row(const std::string& from, const std::string& into, std::optional<std::string> art_key) {
    ASSERT_TRUE(store().db().execute("INSERT INTO album_merge VALUES (?1, ?2, 'Merged', NULL, ?3, 1)", from, into,
                                     art_key));
    ASSERT_TRUE(refresh_flat(store()));
  }

  // The merged key of every track as one query over the whole table computes it.
  std::map<std::int64_t, std::optional<std::string>> keys_in_one_query() {
    std::map<std::int64_t, std::optional<std::string>> keys;
    auto st = store().db().prepare(fmt::format("SELECT t.id, {} FROM tracks t {}", kMergedAlbumKeyExpr,
                                               merge_join("t")));
    EXPECT_TRUE(st) << st.error().chain();
    while (st->step().value_or(false)) keys.emplace(st->int64(0), st->opt_text(1));
    return keys;
  }

  std::optional<std::string> key(std::int64_t id) {
    auto k = store().album_key(id);
    EXPECT_TRUE(k) << k.error().chain();
    return k.value_or(std::nullopt);
  }
};

TEST_F(AlbumKeys, EveryPathComputesTheSameKey) {
  struct Case {
    Columns columns;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {{"rg", "rel", "A", "B", "X"}, "rg"},
      {{nullptr, "rel", "A", "B", "X"}, "rel"},
      {{"", "rel", "A", "B", "X"}, ""},  // an empty id is still an id
      {{nullptr, nullptr, "Various", "X", "Best Of"}, "various|best of"},
      {{nullptr, nullptr, nullptr, "X", "Best Of"}, "x|best of"},
      {{nullptr, nullptr, nullptr, nullptr, "Live"}, "|live"},
      {{nullptr, nullptr, "A", "B", nullptr}, std::nullopt},
      {{nullptr, nullptr, "  The Band ", "B", " Live "}, "  the band | live "},  // never trimmed
      {{nullptr, nullptr, nullptr, "Zaz", "ÉTÉ"}, "zaz|ÉtÉ"},                   // ASCII letters only
  };
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ids.push_back(track("/m/" + std::to_string(i) + ".flac", cases[i].columns));
  }
  const auto in_one_query = keys_in_one_query();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].key.value_or("(none)"));
    EXPECT_EQ(key(ids[i]), cases[i].key);
    EXPECT_EQ(store().plain_album_key(ids[i]).value(), cases[i].key);
    EXPECT_EQ(in_one_query.at(ids[i]), cases[i].key);
  }
  EXPECT_EQ(store().plain_album_key(9999).value(), std::nullopt);
}

TEST_F(AlbumKeys, AMergeWithAnArtKeyLendsItToEveryPath) {
  const auto with_art = track("/m/a.flac", {"rg-a", nullptr, nullptr, "Band", "First"});
  const auto without_art = track("/m/b.flac", {nullptr, nullptr, nullptr, "Band", "Second"});
  const auto target = track("/m/c.flac", {nullptr, nullptr, nullptr, "Band", "Target"});
  merge_row("band|first", "band|target", "art-of-target");
  merge_row("band|second", "band|target2", std::nullopt);

  const auto in_one_query = keys_in_one_query();
  EXPECT_EQ(key(with_art), "art-of-target");
  EXPECT_EQ(in_one_query.at(with_art), "art-of-target");
  EXPECT_EQ(store().plain_album_key(with_art).value(), "rg-a");
  EXPECT_EQ(key(without_art), "band|second");
  EXPECT_EQ(in_one_query.at(without_art), "band|second");
  EXPECT_EQ(key(target), "band|target");
  EXPECT_EQ(in_one_query.at(target), "band|target");
}

TEST_F(AlbumKeys, SatisfactoryMarks) {
  base::FakeClock clock(std::chrono::system_clock::time_point(1000s));
  base::ScopedClock scoped(clock);
  ASSERT_TRUE(store().mark_album_ok("a"));
  ASSERT_TRUE(store().mark_album_ok("b"));
  clock.advance(5s);
  ASSERT_TRUE(store().mark_album_ok("a"));  // marking again refreshes the time
  EXPECT_THAT(store().album_ok_keys().value(), UnorderedElementsAre("a", "b"));
  EXPECT_EQ(count("SELECT at FROM album_ok WHERE album_key = 'a'"), 1005);

  EXPECT_TRUE(store().unmark_album_ok("a").value());
  EXPECT_FALSE(store().unmark_album_ok("a").value());
  EXPECT_FALSE(store().unmark_album_ok("never").value());
  EXPECT_THAT(store().album_ok_keys().value(), UnorderedElementsAre("b"));
}

TEST_F(AlbumKeys, CoversStayPendingUntilTheirDigestIsApplied) {
  EXPECT_THAT(store().art_to_apply().value(), IsEmpty());

  // Album "rg-a": two local tracks (listed by path), one remote one, and a
  // track of another album merged into it under its key.
  const auto a2 = track("/m/z/2.flac", {"rg-a", nullptr, nullptr, "Band", "A"});
  const auto a1 = track("/m/a/1.flac", {"rg-a", nullptr, nullptr, "Band", "A"});
  track("tolvar-remote:x", {"rg-a", nullptr, nullptr, "Band", "A"}, "remote");
  const auto merged = track("/m/m/1.flac", {nullptr, nullptr, nullptr, "Band", "Other"});
  merge_row("band|other", "band|a", "rg-a");
  track("/m/none.flac", {nullptr, nullptr, nullptr, "Band", nullptr});
  const auto b = track("/m/b.flac", {"rg-b", nullptr, nullptr, "Band", "B"});
  const auto c = track("/m/c.flac", {"rg-c", nullptr, nullptr, "Band", "C"});

  ASSERT_TRUE(store().db().execute_batch(R"(
    INSERT INTO album_art VALUES ('rg-a', 'u-a', 'd-a', 'web', 1), ('rg-b', 'u-b', 'd-b', 'web', 1),
                                 ('rg-c', 'u-c', 'd-c', 'web', 1), ('gone', 'u-g', 'd-g', 'web', 1);
    INSERT INTO art_applied VALUES ('rg-b', 'd-b'), ('rg-c', 'older');
  )"));

  std::map<std::string, ArtToApply> pending;
  const auto listed = store().art_to_apply().value();
  for (const auto& art : listed) pending.emplace(art.album_key, art);
  ASSERT_THAT(pending, ::testing::SizeIs(3));
  EXPECT_EQ(pending.at("rg-a"), (ArtToApply{"rg-a", "u-a", "d-a",
                                             {{a1, "/m/a/1.flac"}, {merged, "/m/m/1.flac"}, {a2, "/m/z/2.flac"}}}));
  EXPECT_EQ(pending.at("rg-c"), (ArtToApply{"rg-c", "u-c", "d-c", {{c, "/m/c.flac"}}}));
  EXPECT_EQ(pending.at("gone"), (ArtToApply{"gone", "u-g", "d-g", {}}));  // no local track: still listed
  (void)b;

  ASSERT_TRUE(store().set_art_applied("rg-a", "d-a"));
  ASSERT_TRUE(store().set_art_applied("rg-c", "d-c"));  // replaces the older digest
  ASSERT_TRUE(store().set_art_applied("gone", "d-g"));
  EXPECT_THAT(store().art_to_apply().value(), IsEmpty());

  // A new cover chosen on any device makes its row come back.
  ASSERT_TRUE(store().db().execute("UPDATE album_art SET sha256 = 'd-b2' WHERE album_key = 'rg-b'"));
  auto again = store().art_to_apply().value();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].album_key, "rg-b");
  EXPECT_THAT(again[0].tracks, ElementsAre(Pair(b, "/m/b.flac")));
}

TEST_F(AlbumKeys, CoverSeenIsReplacedWhole) {
  EXPECT_EQ(store().cover_seen("/m/a").value(), std::nullopt);
  ASSERT_TRUE(store().set_cover_seen("/m/a", 10, 20, "d1"));
  ASSERT_TRUE(store().set_cover_seen("/m/b", 1, 2, "x"));
  EXPECT_EQ(store().cover_seen("/m/a").value(), (CoverSeen{10, 20, "d1"}));
  ASSERT_TRUE(store().set_cover_seen("/m/a", 11, 21, "d2"));
  EXPECT_EQ(store().cover_seen("/m/a").value(), (CoverSeen{11, 21, "d2"}));
  EXPECT_EQ(store().cover_seen("/m/b").value(), (CoverSeen{1, 2, "x"}));
}

}  // namespace
}  // namespace tolvar::core::store
