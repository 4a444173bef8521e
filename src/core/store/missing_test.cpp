#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "core/analysis/fingerprint.h"
#include "core/folders/folder_state.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

class MissingAndDuplicates : public testing::StoreTest {
 protected:
  ~MissingAndDuplicates() override { folders::detail::reset_folder_state_for_tests(); }

  std::int64_t song(const std::string& path, const char* rec, const char* release, const char* fp,
                    const std::string& status = "tagged") {
    auto id = add_track(path, status);
    auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    EXPECT_TRUE(store().db().execute("UPDATE tracks SET mb_recording_id = ?2, mb_release_id = ?3, fingerprint = ?4 WHERE id = ?1",
                                     id, opt(rec), opt(release), opt(fp)));
    return id;
  }
  std::optional<std::int64_t> dup_of(std::int64_t id) {
    return store().db().query_one<std::optional<std::int64_t>>("SELECT duplicate_of FROM tracks WHERE id = ?1", id).value();
  }
};

TEST_F(MissingAndDuplicates, PruneMarksUnseenTracksUnderTheRootsOnly) {
  auto a = add_track("/Music/a.flac", "tagged");
  auto b = add_track("/music2/a.flac", "tagged");
  auto c = add_track("/music/seen.flac", "new");
  auto r = add_track("/music/remote", "remote");
  const std::string roots[] = {"/music"};
  EXPECT_EQ(store().prune_missing_under(roots, {"/music/seen.flac", "/music/a.flac"}).value(), 1);
  EXPECT_EQ(text("SELECT status || '/' || missing_was FROM tracks WHERE id = " + std::to_string(a)), "missing/tagged");
  for (auto id : {b, c, r}) EXPECT_NE(text("SELECT status FROM tracks WHERE id = " + std::to_string(id)), "missing");

  EXPECT_EQ(store().prune_missing_under({}, {}).value(), 0);
  // Already missing: not marked again, so the status before stays known.
  EXPECT_EQ(store().prune_missing_under(roots, {}).value(), 1);
  EXPECT_EQ(text("SELECT missing_was FROM tracks WHERE id = " + std::to_string(a)), "tagged");
}

TEST_F(MissingAndDuplicates, CopiesOfOneSongPointAtOneKeeper) {
  // A–B share recording and release, B–C share a fingerprint: one group.
  auto a = song("/lib/Duplicates/a.flac", "rec1", "rel1", nullptr);
  auto b = song("/lib/b.flac", "rec1", "rel1", "AQAAfp");
  auto c = song("/lib/c.flac", "rec2", nullptr, "AQAAfp");
  // Same recording and release, no fingerprints: a group of two.
  auto d = song("/lib/d.flac", "rec3", "rel3", nullptr);
  auto e = song("/lib/e.flac", "rec3", "rel3", nullptr);
  // Recording id but neither release nor fingerprint: no candidate at all.
  auto f = song("/lib/f.flac", "rec3", nullptr, nullptr);
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET duplicate_of = 99 WHERE id = ?1", f));
  // Missing tracks and tracks without a recording lose old links.
  auto g = song("/lib/g.flac", "rec3", "rel3", nullptr, "missing");
  auto h = song("/lib/h.flac", nullptr, "rel3", nullptr);
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET duplicate_of = ?2 WHERE id IN (?1, ?3)", g, d, h));

  EXPECT_EQ(store().link_duplicates().value(), (DuplicateCounts{2, 3}));
  EXPECT_EQ(dup_of(a), b);  // a copy in a Duplicates folder is never the keeper
  EXPECT_EQ(dup_of(b), std::nullopt);
  EXPECT_EQ(dup_of(c), b);
  EXPECT_EQ(dup_of(d), std::nullopt);  // lowest id
  EXPECT_EQ(dup_of(e), d);
  EXPECT_EQ(dup_of(f), 99);
  EXPECT_EQ(dup_of(g), std::nullopt);
  EXPECT_EQ(dup_of(h), std::nullopt);

  // A managed copy loses to one outside the managed folders.
  folders::set_managed_roots({"/lib"});
  auto outside = song("/elsewhere/e.flac", "rec3", "rel3", nullptr);
  EXPECT_EQ(store().link_duplicates().value(), (DuplicateCounts{2, 4}));
  EXPECT_EQ(dup_of(outside), std::nullopt);
  EXPECT_EQ(dup_of(d), outside);
}

TEST_F(MissingAndDuplicates, SameReleaseButOtherAudioStaysApartBelowSevenTenths) {
  // Fingerprints whose items differ in exactly `flipped` of their 3200 bits.
  std::mt19937 rng(7);
  std::vector<std::uint32_t> items(100);
  for (auto& v : items) v = rng();
  auto with_flips = [&](int flipped) {
    auto out = items;
    for (int b = 0; b < flipped; ++b) out[static_cast<std::size_t>(b) % 100] ^= 1u << (b / 100);
    return analysis::encode_fingerprint(out);
  };
  struct Case {
    int flipped;
    bool joined;
  };
  for (auto [flipped, joined] : {Case{960, true}, Case{961, false}, Case{0, true}}) {
    SCOPED_TRACE(flipped);
    ASSERT_TRUE(store().db().execute_batch("DELETE FROM tracks"));
    const auto original = analysis::encode_fingerprint(items);
    const auto other = with_flips(flipped);
    auto a = song("/lib/a.flac", "rec", "rel", original.c_str());
    auto b = song("/lib/b.flac", "rec", "rel", other.c_str());
    ASSERT_TRUE(store().link_duplicates());
    EXPECT_EQ(dup_of(b), joined ? std::optional<std::int64_t>(a) : std::nullopt);
  }
}

TEST_F(MissingAndDuplicates, MovingTrackDataCarriesTheUsersDataOnly) {
  auto from = add_track("/lib/old.flac", "tagged");
  auto to = add_track("/in/new.flac", "tagged");
  const auto f = std::to_string(from), t = std::to_string(to);
  ASSERT_TRUE(store().db().execute_batch(
      "INSERT INTO lyrics (track_id, text, synced) VALUES (" + f + ", 'old words', 1), (" + t + ", 'new words', 0);"
      "INSERT INTO lyrics_lookup VALUES (" + f + ", 'lrclib', 'found', 5);"
      "INSERT INTO plays VALUES (" + f + ", 1, 30), (" + f + ", 2, 40);"
      "INSERT INTO edits (track_id, field, old, new, at) VALUES (" + f + ", 'title', 'a', 'b', 1);"
      "INSERT INTO field_override VALUES (" + f + ", 'title', 'Mine');"
      "INSERT INTO text_tag VALUES (" + f + ", 'You', 'genre', 'recording', 'mine', 1),"
      " (" + f + ", 'Last.fm', 'tag', 'recording', 'rock', 1), (" + t + ", 'Discogs', 'style', 'recording', 'punk', 1);"
      "CREATE TABLE sync_item (track_id INTEGER, item TEXT);"
      "INSERT INTO sync_item VALUES (" + f + ", 'old-item'), (" + t + ", 'new-item');"));

  ASSERT_TRUE(store().move_track_data(from, to));
  EXPECT_EQ(text("SELECT text || synced FROM lyrics WHERE track_id = " + t), "old words1");
  EXPECT_EQ(count("SELECT count(*) FROM lyrics WHERE track_id = " + f), 0);
  EXPECT_EQ(count("SELECT count(*) FROM lyrics_lookup WHERE track_id = " + t), 1);
  EXPECT_EQ(count("SELECT count(*) FROM plays WHERE track_id = " + t), 2);
  EXPECT_EQ(count("SELECT count(*) FROM edits WHERE track_id = " + t), 1);
  EXPECT_EQ(text("SELECT value FROM field_override WHERE track_id = " + t), "Mine");
  EXPECT_EQ(count("SELECT count(*) FROM text_tag WHERE track_id = " + t + " AND source = 'You'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM text_tag WHERE track_id = " + f + " AND source = 'Last.fm'"), 1);
  // Both had an op-log item: each keeps its own.
  EXPECT_EQ(text("SELECT group_concat(item) FROM sync_item WHERE track_id = " + t), "new-item");
  EXPECT_EQ(text("SELECT group_concat(item) FROM sync_item WHERE track_id = " + f), "old-item");
  EXPECT_EQ(count("SELECT text_dirty * 10 + source_count FROM tracks WHERE id = " + f), 11);
  EXPECT_EQ(count("SELECT text_dirty * 10 + source_count FROM tracks WHERE id = " + t), 11);
}

}  // namespace
}  // namespace tolvar::core::store
