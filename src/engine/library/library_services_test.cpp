#include "engine/library/library_services.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/store/store.h"
#include "engine/engine_test_support.h"
#include "engine/settings/start_steps.h"

namespace tolvar::engine::library {
namespace {

using namespace testing_support;

class LibraryServicesTest : public EngineFixture {
 protected:
  LibraryServicesTest() {
    auto opened = core::store::Store::open(storage_.db);
    EXPECT_TRUE(opened) << opened.error().chain();
    store_.emplace(std::move(*opened));
    ::setenv("TOLVAR_DB", storage_.db.c_str(), 1);
  }
  ~LibraryServicesTest() override { ::unsetenv("TOLVAR_DB"); }

  std::int64_t song(const std::string& path, const std::string& artist, const std::string& album) {
    EXPECT_TRUE(store_->db().execute(
        "INSERT INTO tracks (path, size, mtime, status, title, artist, album) VALUES (?1, 1, 1, 'done', 'T', ?2, ?3)",
        path, artist, album));
    return store_->db().last_insert_rowid();
  }

  std::optional<core::store::Store> store_;
};

TEST_F(LibraryServicesTest, BeforeTheDatabaseIsKnownReadsAreEmptyAndRequestsStillGo) {
  const LibraryServices services(std::nullopt);
  song("/m/a.flac", "Band", "Blue");
  ASSERT_TRUE(store_->set_track_rating(1, 6));

  EXPECT_TRUE(services.track_ratings().empty());
  EXPECT_EQ(services.shelf_albums({1}), std::nullopt);
  EXPECT_EQ(services.album_merge_of(1), std::nullopt);
  EXPECT_TRUE(services.album_merges({"band|blue"}).empty());
  // The engine isn't running: nothing to queue a merge on.
  EXPECT_EQ(services.merge_albums({1}, "Green", {}).error().text(), "No library store");

  record_bodies();
  Engine engine = start();
  services.queue_build();
  EXPECT_TRUE(ran_.wait_for(kind::kBuild, 2));
  EXPECT_EQ(services.merge_albums({1}, "Green", {}).value(), "Merging into \u201CGreen\u201D\u2026");
  EXPECT_EQ(services.merge_albums({1}, "Green", {"", true}).value(), "Renaming to \u201CGreen\u201D\u2026");
  EXPECT_EQ(services.unmerge_album({1}, {}, {}).value(), "Un-merging\u2026");
  EXPECT_EQ(services.unmerge_album({1}, {}, {true}).value(), "Undoing the merge\u2026");
  EXPECT_TRUE(ran_.wait_for(kind::kMerge, 2));
  EXPECT_TRUE(ran_.wait_for(kind::kUnmerge, 2));
  engine_stop(engine);
}

TEST_F(LibraryServicesTest, ReadsGoToTheLibraryFile) {
  const auto services = make_library_services(storage_.db);
  const auto a = song("/m/a.flac", "Band", "Blue");
  const auto b = song("/m/b.flac", "Band", "Red");
  ASSERT_TRUE(store_->set_track_rating(a, 7));
  const std::vector<std::int64_t> both{a, b};
  ASSERT_TRUE(store_->merge_albums(both, "Purple", std::nullopt, std::nullopt));

  const auto fields = services->shelf_albums({a, b});
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->size(), 2u);
  EXPECT_EQ(fields->at(a).album, "Purple");
  EXPECT_EQ(services->shelf_albums({}), SongFieldMap{});  // nothing asked, nothing missing
  EXPECT_EQ(services->shelf_albums({9999}), std::nullopt);

  EXPECT_EQ(services->track_ratings(), (std::unordered_map<std::int64_t, std::uint8_t>{{a, 7}}));
  ASSERT_TRUE(services->album_merge_of(b));
  EXPECT_EQ(services->album_merge_of(b)->title, "Purple");

  const auto key_a = store_->album_text_key(a).value().value();
  const auto key_b = store_->album_text_key(b).value().value();
  const auto rows = services->album_merges({"no such album", key_a});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].from_key, key_a);
  EXPECT_EQ(rows[0].title, "Purple");
  // Both rows point into the merged album.
  const auto into = services->album_merges({rows[0].into_key});
  ASSERT_EQ(into.size(), 2u);
  EXPECT_EQ(into[0].from_key, std::min(key_a, key_b));
  EXPECT_EQ(into[1].from_key, std::max(key_a, key_b));
  EXPECT_TRUE(services->album_merges({"no such album"}).empty());
}

TEST_F(LibraryServicesTest, AlbumRatingsThroughARequestConnection) {
  const LibraryServices services(storage_.db);
  const auto a = song("/m/a.flac", "Band", "Blue");
  const auto b = song("/m/b.flac", "Band", "Blue");
  const auto key = store_->album_key(a).value().value();

  EXPECT_EQ(services.set_album_rating("", 4).error(), "no album");
  EXPECT_EQ(services.album_rating(key), (tags::AlbumRatingView{key, 0, false, "no tracks rated yet"}));

  ASSERT_TRUE(store_->set_track_rating(a, 6));
  ASSERT_TRUE(store_->set_track_rating(b, 9));
  EXPECT_EQ(services.album_rating(key), (tags::AlbumRatingView{key, 8, false, "auto: 3.8 from 2 tracks"}));

  // Out of range is kept within 0 to 10 half stars.
  ASSERT_TRUE(services.set_album_rating(key, 14));
  EXPECT_EQ(store_->album_rating(key).value().own, 10);
  EXPECT_EQ(services.album_rating(key), (tags::AlbumRatingView{key, 10, true, "yours \u00B7 auto: 3.8 from 2 tracks"}));
  ASSERT_TRUE(services.set_album_rating(key, 0));
  EXPECT_EQ(store_->album_rating(key).value().own, std::nullopt);
  EXPECT_EQ(services.album_rating(""), tags::AlbumRatingView{});
}

TEST_F(LibraryServicesTest, ARemovalStartsOnlyFromThePendingQuestion) {
  const LibraryServices services(storage_.db);
  const auto a = song("/m/a.flac", "Band", "Blue");
  std::vector<std::int64_t> told;
  const RemoveStartHook hook = [&](const std::vector<std::int64_t>& ids) {
    told = ids;
    return false;
  };

  // Asking fills the pending removal; another screen's question replaces it.
  ASSERT_TRUE(services.remove_question({a}, "Blue"));
  tags::set_remove_prompt(RemovalRequest{{a + 1}, {}, "Other"});
  EXPECT_FALSE(services.start_remove(false, false, hook, std::vector<std::int64_t>{a}));
  EXPECT_TRUE(told.empty());
  services.forget_remove_question();
  EXPECT_FALSE(services.start_remove(false, false, hook));

  tags::set_remove_prompt(RemovalRequest{{a}, {"/m/a.flac"}, "Blue"});
  services.forget_remove_question();
  EXPECT_FALSE(services.start_remove(false, false, hook));
  EXPECT_TRUE(told.empty());

  tags::set_remove_prompt(RemovalRequest{{a}, {"/m/a.flac"}, "Blue"});
  EXPECT_TRUE(services.start_remove(false, false, hook));
  EXPECT_EQ(told, std::vector<std::int64_t>{a});
  const auto event = next_event();
  ASSERT_TRUE(event.get<EngineEvent::LibraryNotice>());
  EXPECT_TRUE(eventually([] { return file_moves_under_way() == 0; }));
  EXPECT_TRUE(logged_starting("remove: Blue: 1 tracks, trash=false, all devices=false"));
  // Taken: a second confirmation has nothing to start.
  EXPECT_FALSE(services.start_remove(false, false, hook));
}

TEST_F(LibraryServicesTest, TrashIsOfferedOnlyWhileNoFolderMoveRuns) {
  const LibraryServices services(std::nullopt);
  EXPECT_TRUE(services.no_folder_move_running());
  auto& move = settings::folder_move_state();
  {
    std::lock_guard lock(move.lock);
    move.running = true;
  }
  EXPECT_FALSE(services.no_folder_move_running());
  std::lock_guard lock(move.lock);
  move.running = false;
}

TEST(PlayerHooks, ListTheDefaultHostsOutputsAndNoLyricsVersionsYet) {
  const auto hooks = player_hooks();
  ASSERT_TRUE(hooks.output_devices && hooks.lyrics_versions);
  EXPECT_EQ(hooks.lyrics_versions(1).value(), std::vector<tags::LyricsVersion>{});
}

}  // namespace
}  // namespace tolvar::engine::library
