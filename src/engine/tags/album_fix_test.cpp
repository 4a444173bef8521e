#include "engine/tags/album_fix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/store_fixture.h"
#include "meta/todo/match_text.h"

namespace tolvar::engine::tags {
namespace {

using core::store::ReleaseTrack;
using core::store::TrackIdentity;

class AlbumFixTest : public tolvar::testing::StoreTest {
 protected:
  // A song of the album that is recording `rec` of release `release`.
  std::int64_t song(const std::string& rec, const std::optional<std::string>& release = "rel-a") {
    const auto id = add_track("/music/" + std::to_string(++n_) + ".flac");
    TrackIdentity t;
    t.mb_recording_id = rec;
    t.title = rec;
    t.artist = "Band";
    t.album = "Record";
    t.mb_release_id = release;
    EXPECT_TRUE(store().set_identity(id, t));
    ids_.push_back(id);
    return id;
  }
  // A release of `count` tracks on disc 1, recordings "r1".."rN", titled by `title`.
  void release(const std::string& id, int count, const std::function<std::string(int)>& title) {
    std::vector<ReleaseTrack> tracks;
    for (int i = 1; i <= count; ++i) tracks.push_back({1, i, "r" + std::to_string(i), title(i), 200000});
    ASSERT_TRUE(store().put_release_tracks(id, tracks));
  }
  std::optional<std::filesystem::path> db() const { return dir().path() / "library.db"; }
  std::string note() { return album_fix_note_at(db(), ids_); }

  std::vector<std::int64_t> ids_;
  int n_ = 0;
};

std::string plain(int i) { return "Song " + std::to_string(i); }

TEST_F(AlbumFixTest, NotesOnMissingAndTrailingExtras) {
  struct Case {
    const char* what;
    std::vector<int> have;
    std::function<std::string(int)> title;
    std::string note;
  };
  const auto extras = [](int i) { return i <= 9 ? plain(i) : i == 10 ? "Song (Live)" : "Song 1 (Bonus Track)"; };
  const std::vector<Case> cases = {
      {"leading 9 of 12, rest live or bonus", {1, 2, 3, 4, 5, 6, 7, 8, 9}, extras, "might be incomplete"},
      {"track 5 lacking instead", {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12}, extras, "1 missing"},
      {"plain last song lacking", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, plain, "1 missing"},
      {"gap and trailing extras", {1, 2, 4, 5, 6, 7, 8, 9}, extras, "4 missing"},
      {"nothing lacking", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, plain, ""},
      {"none of it held", {}, extras, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ids_.clear();
    release("rel-a", 12, c.title);
    for (const int i : c.have) song("r" + std::to_string(i));
    // A song of another release: no entry changes, nothing is counted.
    if (!c.have.empty()) song("x-other", std::nullopt);
    EXPECT_EQ(note(), c.note);
  }
}

TEST_F(AlbumFixTest, NoReleaseIdNoStoreOrNoListGiveNothing) {
  song("r1", std::nullopt);
  song("r2", "");
  release("rel-a", 3, plain);
  EXPECT_EQ(note(), "");
  EXPECT_EQ(fix_album_at(db(), ids_, "Band", "Record", 2001), std::nullopt);
  EXPECT_EQ(album_fix_note_at(std::nullopt, ids_), "");
  EXPECT_EQ(album_fix_note_at(dir().path() / "no-such-dir" / "x.db", ids_), "");
  // Unreadable or unknown tracks are skipped, not fatal.
  ids_ = {9999};
  song("r1", "rel-a");
  EXPECT_EQ(note(), "2 missing");
  // A release whose list isn't cached: no plan.
  ids_.clear();
  song("r1", "rel-unknown");
  EXPECT_EQ(note(), "");
}

TEST_F(AlbumFixTest, TheSmallerOfEquallyCarriedReleasesIsChosen) {
  release("rel-b", 2, plain);
  release("rel-a", 3, plain);
  song("r1", "rel-b");
  song("r2", "rel-b");
  song("r1", "rel-a");
  song("r2", "rel-a");
  const auto plan = album_fix_plan(store(), ids_);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->release_id, "rel-a");
  EXPECT_EQ(plan->missing, 1u);
  // One more song on rel-b makes it the most carried.
  song("x", "rel-b");
  EXPECT_EQ(album_fix_plan(store(), ids_), std::nullopt);  // rel-b lacks nothing
}

TEST_F(AlbumFixTest, RequestCarriesTheReleaseOrderAndRoundedLengths) {
  ASSERT_TRUE(store().put_release_tracks(
      "rel-a", std::vector<ReleaseTrack>{{2, 1, "r3", "Third", 1500}, {1, 2, "r2", "Second", 1499},
                                          {1, 1, "r1", "First", std::nullopt}}));
  song("r2");
  const auto request = fix_album_at(db(), ids_, "Band", "Record", std::nullopt);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->dump(),
            R"({"artist":"Band","album":"Record","year":"","release_mbid":"rel-a","tracks":[)"
            R"({"n":1,"disc":1,"title":"First","duration":0,"have":false},)"
            R"({"n":2,"disc":1,"title":"Second","duration":1,"have":true},)"
            R"({"n":1,"disc":2,"title":"Third","duration":2,"have":false}]})");
  EXPECT_EQ((*fix_album_at(db(), ids_, "Band", "Record", 1999))["year"], "1999");
}

TEST(ExtraVersion, TitlesOfOtherTakes) {
  for (const char* t : {"Song (LIVE)", "Demo", "Bonus Track", "Remix", "Song (Club Mix)", "Radio Version",
                        "Acoustic", "Song (Radio Edit)", "Instrumental", "BBC Session", "Take 2", "Remastered",
                        "Alternate", "Rehearsal", "Outtake"}) {
    EXPECT_TRUE(meta::todo::looks_like_extra_version(t)) << t;
  }
  for (const char* t : {"", "Song", "Mixed Feelings", "Edit Me"}) EXPECT_FALSE(meta::todo::looks_like_extra_version(t)) << t;
}

}  // namespace
}  // namespace tolvar::engine::tags
