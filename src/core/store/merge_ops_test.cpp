#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <map>
#include <random>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/text.h"
#include "core/store/merge.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

std::optional<std::string> opt(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

class MergeOps : public testing::StoreTest {
 protected:
  MergeOps() : clock_(std::chrono::system_clock::time_point(1000s)), scoped_(clock_) {}

  std::int64_t track(const char* album_artist, const char* artist, const char* album,
                     const char* release_group = nullptr) {
    const auto id = add_track("/m/" + std::to_string(next_++) + ".flac");
    EXPECT_TRUE(store().db().execute(
        "UPDATE tracks SET album_artist = ?2, artist = ?3, album = ?4, mb_release_group_id = ?5 WHERE id = ?1", id,
        opt(album_artist), opt(artist), opt(album), opt(release_group)));
    return id;
  }

  std::vector<AlbumMerge> merges() {
    std::vector<AlbumMerge> rows;
    auto st = store().db().prepare(
        "SELECT from_key, into_key, title, album_artist, art_key, at FROM album_merge ORDER BY from_key");
    while (st->step().value_or(false)) {
      rows.push_back({st->text(0), st->text(1), st->text(2), st->opt_text(3), st->opt_text(4), st->int64(5)});
    }
    return rows;
  }

  std::vector<std::string> flat() {
    std::vector<std::string> rows;
    auto st = store().db().prepare(
        "SELECT from_key || ' > ' || title || ' / ' || COALESCE(art_key, '-') FROM album_merge_flat ORDER BY 1");
    while (st->step().value_or(false)) rows.push_back(st->text(0));
    return rows;
  }

  // Every row of the album-keyed tables, as text, by key.
  std::map<std::string, std::vector<std::string>> album_rows() {
    std::map<std::string, std::vector<std::string>> rows;
    auto st = store().db().prepare(
        "SELECT album_key, 'art ' || url || ' ' || sha256 || ' ' || source || ' ' || chosen_at FROM album_art"
        " UNION ALL SELECT album_key, 'applied ' || sha256 FROM art_applied"
        " UNION ALL SELECT album_key, 'rating ' || half || ' ' || at FROM album_rating"
        " UNION ALL SELECT album_key, 'ok ' || at FROM album_ok ORDER BY 1, 2");
    while (st->step().value_or(false)) rows[st->text(0)].push_back(st->text(1));
    return rows;
  }

  // The album the track shows: its merge's title, else its own.
  std::string album_of(std::int64_t id) {
    auto merge = store().album_merge_of(id);
    EXPECT_TRUE(merge) << merge.error().chain();
    if (merge && *merge) return (*merge)->title;
    return text(fmt::format("SELECT album FROM tracks WHERE id = {}", id));
  }

  std::uint64_t merge(std::vector<std::int64_t> ids, std::string_view title,
                      std::optional<std::string_view> album_artist = std::nullopt,
                      std::optional<std::string_view> art_key = std::nullopt) {
    auto r = store().merge_albums(ids, title, album_artist, art_key);
    EXPECT_TRUE(r) << r.error().chain();
    return r.value_or(99);
  }

  base::FakeClock clock_;
  base::ScopedClock scoped_;
  int next_ = 0;
};

TEST_F(MergeOps, MergingTwoAlbumsWritesARowPerAlbumNotNamedLikeTheTarget) {
  const auto live = track(nullptr, "Band", "Live");
  const auto other = track(nullptr, "Band", "Live at the Hall");
  const auto live_too = track(nullptr, "Band", "Live");

  EXPECT_EQ(merge({other, live, live_too}, "  Live  "), 1u);
  EXPECT_THAT(merges(), ElementsAre(AlbumMerge{"band|live at the hall", "band|live", "Live", std::nullopt,
                                               "band|live", 1000}));
  EXPECT_EQ(album_of(other), "Live");
  EXPECT_EQ(album_of(live), "Live");

  // The same merge again leaves an identical row alone, its time included…
  clock_.advance(10s);
  EXPECT_EQ(merge({other}, "Live"), 0u);
  EXPECT_EQ(merges().at(0).at, 1000);
  // …but a row pointing at one of the merged albums is touched all the same.
  EXPECT_EQ(merge({other, live}, "Live"), 0u);
  EXPECT_EQ(merges().at(0).at, 1010);

  // With an album artist, the album already named so gets a row of its own.
  EXPECT_EQ(merge({other, live}, "Live", "The Band"), 2u);
  EXPECT_THAT(merges(), ElementsAre(AlbumMerge{"band|live", "the band|live", "Live", "The Band", "band|live", 1010},
                                    AlbumMerge{"band|live at the hall", "the band|live", "Live", "The Band",
                                               "band|live", 1010}));
}

TEST_F(MergeOps, AlbumsMergedIntoAMergedAlbumFollowItIntoTheTarget) {
  const auto a = track("Old AA", "Band", "A");
  const auto b = track(nullptr, "Band", "B");
  const auto c = track(nullptr, "Band", "C");
  merge({a}, "B", std::nullopt, "key-b");  // a's album goes into b's
  ASSERT_THAT(merges(), ElementsAre(AlbumMerge{"old aa|a", "old aa|b", "B", std::nullopt, "key-b", 1000}));
  // Into b's album, as text keys go, needs b's album artist.
  ASSERT_TRUE(store().db().execute("UPDATE album_merge SET into_key = 'band|b'"));

  clock_.advance(5s);
  EXPECT_EQ(merge({b, c}, "Together", std::nullopt, "key-t"), 2u);
  EXPECT_THAT(merges(), ElementsAre(AlbumMerge{"band|b", "band|together", "Together", std::nullopt, "key-t", 1005},
                                    AlbumMerge{"band|c", "band|together", "Together", std::nullopt, "key-t", 1005},
                                    AlbumMerge{"old aa|a", "band|together", "Together", std::nullopt, "key-t", 1005}));
  EXPECT_EQ(album_of(a), "Together");

  // Given an album artist, the follower takes it; without one it keeps its own.
  ASSERT_TRUE(store().db().execute("UPDATE album_merge SET album_artist = 'Kept' WHERE from_key = 'old aa|a'"));
  ASSERT_TRUE(store().db().execute("UPDATE album_merge SET into_key = 'band|b' WHERE from_key = 'old aa|a'"));
  merge({b}, "Other");
  EXPECT_EQ(merges().back().album_artist, "Kept");
  EXPECT_EQ(merges().back().into_key, "band|other");
}

TEST_F(MergeOps, TheArtKeyIsTheTargetsOwnElseTheSmallestMergedKey) {
  // The target album already exists, with a cover of its own.
  const auto kept = track(nullptr, "Band", "Best", "rg-best");
  const auto one = track(nullptr, "Band", "Best Disc 1", "rg-1");
  const auto two = track(nullptr, "Band", "Best Disc 2", "rg-2");
  ASSERT_TRUE(store().db().execute_batch(R"(
    INSERT INTO album_art VALUES ('rg-best', 'u-best', 'd-best', 'web', 1), ('rg-1', 'u-1', 'd-1', 'web', 1);
    INSERT INTO album_rating VALUES ('rg-2', 8, 1);
  )"));
  merge({one, two}, "Best");
  EXPECT_EQ(merges().at(0).art_key, "rg-best");
  EXPECT_EQ(store().album_key(two).value(), "rg-best");
  EXPECT_EQ(album_rows()["rg-best"], (std::vector<std::string>{"art u-best d-best web 1", "rating 8 1"}));
  (void)kept;

  // No other track is in the target: the smallest key that has a cover lends it.
  const auto x = track(nullptr, "X", "One", "k-a");
  const auto y = track(nullptr, "X", "Two", "k-c");
  const auto z = track(nullptr, "X", "Three", "k-b");
  ASSERT_TRUE(store().db().execute_batch(R"(
    INSERT INTO album_art VALUES ('k-c', 'u-c', 'd-c', 'web', 3), ('k-b', 'u-b', 'd-b', 'web', 2);
  )"));
  merge({y, x, z}, "All");
  EXPECT_EQ(store().album_key(y).value(), "k-a");
  EXPECT_EQ(album_rows()["k-a"], (std::vector<std::string>{"art u-b d-b web 2"}));
}

TEST_F(MergeOps, MergeThenUnmergeRestoresEveryPerAlbumRow) {
  const auto a = track(nullptr, "Band", "A", "rg-a");
  const auto b1 = track(nullptr, "Band", "B", "rg-b");
  const auto b2 = track(nullptr, "Band", "B", "rg-b");
  const auto c = track(nullptr, "Band", "C");
  ASSERT_TRUE(store().db().execute_batch(R"(
    INSERT INTO album_art VALUES ('rg-a', 'u-a', 'd-a', 'web', 1), ('rg-b', 'u-b', 'd-b', 'file', 2);
    INSERT INTO art_applied VALUES ('rg-a', 'd-a');
    INSERT INTO album_rating VALUES ('rg-b', 9, 3), ('band|c', 4, 4);
    INSERT INTO album_ok VALUES ('band|c', 5);
    INSERT INTO field_override VALUES (1, 'album', 'A by hand'), (1, 'album_artist', 'Someone');
  )"));
  const auto before = album_rows();
  const std::vector<std::int64_t> ids{a, b1, b2, c};

  merge(ids, "Everything", std::nullopt, "merged");
  for (auto id : ids) EXPECT_EQ(store().album_key(id).value(), "merged");
  // The first source in key order that has a row wins.
  EXPECT_EQ(album_rows()["merged"], (std::vector<std::string>{"applied d-a", "art u-a d-a web 1", "ok 5",
                                                              "rating 4 4"}));
  EXPECT_EQ(store().album_rating("merged").value().tracks, 4);
  // The album override went, with its revert noted; the album artist stays
  // since the merge didn't set one.
  EXPECT_EQ(text("SELECT field || '|' || old || '|' || new || '|' || at FROM edits"), "revert:album|A by hand|A|1000");
  EXPECT_EQ(count("SELECT count(*) FROM field_override WHERE field = 'album_artist'"), 1);

  clock_.advance(1s);
  EXPECT_EQ(store().unmerge_albums(ids).value(), 3u);
  EXPECT_THAT(merges(), IsEmpty());
  EXPECT_THAT(flat(), IsEmpty());
  EXPECT_EQ(store().album_key(a).value(), "rg-a");
  EXPECT_EQ(store().album_key(b1).value(), "rg-b");
  EXPECT_EQ(store().album_key(c).value(), "band|c");
  auto after = album_rows();
  after.erase("merged");
  EXPECT_EQ(after, before);
  // Unmerging takes the album artist override away too.
  EXPECT_EQ(count("SELECT count(*) FROM field_override"), 0);
  EXPECT_EQ(text("SELECT group_concat(field || '|' || at) FROM edits WHERE at = 1001"), "revert:album_artist|1001");
}

TEST_F(MergeOps, UnmergingOneAlbumLeavesTheAlbumsMergedIntoIt) {
  const auto a = track(nullptr, "Band", "A");
  const auto b = track(nullptr, "Band", "B");
  const auto c = track(nullptr, "Band", "C");
  merge({a, b}, "B");                                // a into b
  merge({b, c}, "C");                                // b into c, a follows
  ASSERT_EQ(merges().size(), 2u);
  EXPECT_EQ(store().unmerge_albums(std::vector<std::int64_t>{b}).value(), 1u);
  EXPECT_THAT(merges(), ElementsAre(::testing::Field(&AlbumMerge::from_key, "band|a")));
  EXPECT_EQ(album_of(a), "C");
  EXPECT_EQ(album_of(b), "B");
}

TEST_F(MergeOps, UndoPutsTheEarlierRowsBackAsOfNow) {
  const auto a = track(nullptr, "Band", "A");
  const auto b = track(nullptr, "Band", "B");
  const auto c = track(nullptr, "Band", "C");
  merge({a, b}, "B", std::nullopt, "art-b");
  const std::vector<std::int64_t> ids{b, c};
  const auto earlier = store().merges_touching(ids).value();
  const auto flat_before = flat();

  clock_.advance(30s);
  merge(ids, "Both");
  ASSERT_EQ(album_of(a), "Both");

  clock_.advance(30s);
  EXPECT_EQ(store().undo_merge(ids, earlier).value(), 2u);
  auto restored = earlier;
  for (auto& r : restored) r.at = 1060;
  EXPECT_EQ(merges(), restored);
  EXPECT_EQ(flat(), flat_before);
  EXPECT_EQ(album_of(a), "B");
  EXPECT_EQ(album_of(c), "C");

  // Nothing to put back: the same as unmerging.
  EXPECT_EQ(store().undo_merge(std::vector<std::int64_t>{a}, {}).value(), 1u);
  EXPECT_THAT(merges(), IsEmpty());
}

TEST_F(MergeOps, MergingIntoAnAlbumWithItsOwnOlderMergeOrBackAgainShowsTheTarget) {
  const auto a = track(nullptr, "Band", "A");
  const auto b = track(nullptr, "Band", "B");
  const auto c = track(nullptr, "Band", "C");
  merge({b}, "C");
  clock_.advance(1s);
  merge({a}, "B");  // B has its own merge into C
  EXPECT_EQ(album_of(a), "B");
  EXPECT_EQ(album_of(b), "B");  // B's tracks follow the album that is the target now

  clock_.advance(1s);
  merge({c}, "A");  // C -> A while A -> B and B -> C: no cycle may swallow it
  EXPECT_EQ(album_of(c), "A");
  merge({a}, "C");  // and straight back
  EXPECT_EQ(album_of(a), "C");
  EXPECT_EQ(album_of(c), "C");
}

// Random runs of merges, unmerges and undos over a few albums: after every
// merge each selected track shows the target.
TEST_F(MergeOps, AfterEveryMergeEachSelectedTrackShowsTheTarget) {
  const char* artists[] = {"Band", "band", "Other"};
  const char* titles[] = {"One", "one", "One ", "Two", "Three", "Four", "Five"};
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 14; ++i) {
    ids.push_back(track(i % 4 == 0 ? "Band" : nullptr, artists[i % 3], titles[i % 7]));
    // Identified, so that Store::track shows it.
    ASSERT_TRUE(store().db().execute("UPDATE tracks SET mb_recording_id = 'rec' WHERE id = ?1", ids.back()));
  }

  std::mt19937 random(20240517);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::vector<std::int64_t> last_ids;
  std::vector<AlbumMerge> last_rows;
  int merges_done = 0;
  std::vector<std::string> wrong;
  for (int step = 0; step < 1500 && wrong.size() < 5; ++step) {
    clock_.advance(std::chrono::seconds(pick(3)));  // merges in one second too
    std::vector<std::int64_t> chosen;
    for (std::size_t n = 1 + pick(4); chosen.size() < n;) {
      const auto id = ids[pick(ids.size())];
      if (std::ranges::find(chosen, id) == chosen.end()) chosen.push_back(id);
    }
    const auto op = pick(10);
    if (op == 0) {
      ASSERT_TRUE(store().unmerge_albums(chosen));
      continue;
    }
    if (op == 1) {
      if (!last_ids.empty()) {
        ASSERT_TRUE(store().undo_merge(last_ids, last_rows));
      }
      last_ids.clear();
      continue;
    }
    const std::string name = pick(2) == 0 ? album_of(ids[pick(ids.size())]) : titles[pick(7)];
    std::optional<std::string> given;
    if (pick(4) == 0) given = artists[pick(3)];

    std::map<std::int64_t, std::optional<std::string>> own_key;
    for (auto id : chosen) own_key[id] = store().album_text_key(id).value();
    const auto first = store().track_identity(chosen.front()).value();
    ASSERT_TRUE(first);
    const std::string target = text_key(given ? given : first->album_artist, first->artist, name);
    last_rows = store().merges_touching(chosen).value();
    last_ids = chosen;
    ASSERT_TRUE(store().merge_albums(chosen, name, given, std::nullopt));
    ++merges_done;

    for (auto id : chosen) {
      const auto shown = store().track(id).value();
      ASSERT_TRUE(shown);
      const std::string shown_album = shown->album.value_or("");
      const bool ok = own_key[id] == target
                          ? text_key(shown->album_artist, shown->artist, shown_album) == target
                          : shown_album == base::trim_white_space(name) && (!given || shown->album_artist == given);
      if (!ok) {
        wrong.push_back(fmt::format("step {}: track {} shows \"{}\" after a merge into \"{}\" ({})", step, id,
                                    shown_album, name, target));
      }
    }
  }
  EXPECT_GT(merges_done, 1000);
  EXPECT_THAT(wrong, IsEmpty());
}

TEST_F(MergeOps, EditingAMergedTrackBackToItsOwnAlbumIsAnEditOfWhatItShowed) {
  const auto a = track(nullptr, "Band", "Own");
  const auto b = track(nullptr, "Band", "Big");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET mb_recording_id = 'rec'"));
  merge({a, b}, "Big");
  ASSERT_EQ(album_of(a), "Big");

  FieldEdit edit;
  edit.album = "Own";
  EXPECT_EQ(store().edit_fields(a, edit).value(), 1);
  EXPECT_EQ(store().track(a).value()->album, "Own");
  EXPECT_EQ(text(fmt::format("SELECT old || ' > ' || new FROM edits WHERE track_id = {} AND field = 'album'", a)),
            "Big > Own");

  // Giving the shown value again is no edit.
  EXPECT_EQ(store().edit_fields(a, edit).value(), 0);
}

TEST_F(MergeOps, RefusalsAndFailuresLeaveTheLibraryAsItWas) {
  const auto a = track(nullptr, "Band", "A");
  const auto b = track(nullptr, "Band", "B");
  ASSERT_TRUE(store().db().execute("INSERT INTO field_override VALUES (?1, 'album', 'Mine')", a));

  EXPECT_EQ(store().merge_albums({}, " \t ", std::nullopt, std::nullopt).error().text(), "an album needs a name");
  EXPECT_EQ(store().merge_albums({}, "X", std::nullopt, std::nullopt).error().text(), "no tracks");

  // A failure half-way through takes back everything the merge did.
  ASSERT_TRUE(store().db().execute_batch(
      "CREATE TEMP TRIGGER no_flat BEFORE INSERT ON album_merge_flat BEGIN SELECT RAISE(ABORT, 'flat refused'); END"));
  const std::vector<std::int64_t> ids{a, b};
  auto r = store().merge_albums(ids, "Both", std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), ::testing::HasSubstr("flat refused"));
  EXPECT_FALSE(store().db().in_transaction());
  EXPECT_THAT(merges(), IsEmpty());
  EXPECT_EQ(count("SELECT count(*) FROM field_override"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM edits"), 0);
}

}  // namespace
}  // namespace tolvar::core::store
