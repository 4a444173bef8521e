#include "engine/library/covers.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "core/testing/store_fixture.h"
#include "engine/engine_test_support.h"
#include "meta/covers/album_cover.h"
#include "meta/testing/audio_fixtures.h"

namespace tolvar::engine::library {
namespace {

namespace fs = std::filesystem;
using meta::testing::run;
using meta::testing::slurp;
using meta::testing::spit;

class AlbumCoverImageTest : public tolvar::testing::StoreTest {
 protected:
  AlbumCoverImageTest() : scoped_(clock_) {}

  static void SetUpTestSuite() {
    src_ = new tolvar::testing::TempDir();
    const fs::path d = src_->path();
    ASSERT_TRUE(run("convert -size 8x8 xc:green " + (d / "pic.jpg").string()));
    ASSERT_TRUE(run("sox -n -r 44100 -c 1 " + (d / "tone.wav").string() + " synth 0.1 sine 440"));
    ASSERT_TRUE(run("flac -s -f -o " + (d / "front.flac").string() + " " + (d / "tone.wav").string() +
                    " && metaflac --import-picture-from='3||||" + (d / "pic.jpg").string() + "' " +
                    (d / "front.flac").string()));
  }
  static void TearDownTestSuite() {
    delete src_;
    src_ = nullptr;
  }

  // A song of album "Band|Record" (or of the release group given) in the library.
  std::int64_t song(const std::string& path, const char* group = nullptr) {
    const auto id = add_track(path);
    EXPECT_TRUE(store().db().execute("UPDATE tracks SET album = 'Record', artist = 'Band', mb_release_group_id = ?2 "
                                     "WHERE id = ?1",
                                     id, group ? std::optional<std::string>(group) : std::nullopt));
    return id;
  }
  void hide_front(const std::string& album_key) {
    EXPECT_TRUE(store().db().execute(
        "INSERT OR REPLACE INTO album_visual_slot (album_key, slot, source, at) VALUES (?1, 'front', 'Hidden', 1)",
        album_key));
  }
  HiddenFrontCache cache_with_library() {
    return HiddenFrontCache([db = dir() / "library.db"] { return std::optional<fs::path>(db); });
  }
  // An album folder holding a music file with an embedded front cover.
  fs::path album_folder(const std::string& name) {
    const fs::path a = dir() / name;
    fs::create_directories(a);
    fs::copy_file(src_->path() / "front.flac", a / "01.flac");
    return a;
  }

  base::FakeClock clock_;
  base::ScopedClock scoped_;
  static tolvar::testing::TempDir* src_;
};
tolvar::testing::TempDir* AlbumCoverImageTest::src_ = nullptr;

TEST(PathKey, SlashesAndFullCaseRules) {
  EXPECT_EQ(path_key("C:\\Music\\A\\01.flac"), "c:/music/a/01.flac");
  EXPECT_EQ(path_key("/Music/ÄLBUM/İ.flac"), "/music/älbum/i̇.flac");
  EXPECT_EQ(path_key(""), "");
}

TEST_F(AlbumCoverImageTest, NoHiddenFrontGivesTheStoredCover) {
  const fs::path a = album_folder("plain");
  song((a / "01.flac").string());
  auto cache = cache_with_library();
  const std::vector<std::string> files{(a / "01.flac").string()};
  EXPECT_FALSE(cache.front_hidden(a.string(), files));
  EXPECT_EQ(cache.song_reads(), 0u);  // no hidden album: the songs aren't read
  const auto image = album_cover_image(cache, a.string(), files);
  ASSERT_TRUE(image);
  const auto loaded = meta::covers::load_album_cover(a, {a / "01.flac"});
  EXPECT_EQ(image->bytes, loaded.bytes);
  EXPECT_EQ(image->path, loaded.from);
  EXPECT_EQ(image->origin, CoverOrigin::Embedded);
}

TEST_F(AlbumCoverImageTest, HiddenFrontShowsOnlyAPictureFile) {
  const fs::path a = album_folder("hidden");
  song((a / "01.flac").string());
  hide_front("band|record");
  auto cache = cache_with_library();
  const std::vector<std::string> files{(a / "01.flac").string()};
  EXPECT_TRUE(cache.front_hidden(std::nullopt, files));
  EXPECT_EQ(cache.song_reads(), 1u);
  EXPECT_FALSE(album_cover_image(cache, a.string(), files));  // the embedded one stays hidden
  spit(a / "cover.png", "picture file");
  const auto image = album_cover_image(cache, a.string(), files);
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, (CoverImage{"picture file", CoverOrigin::FileBeside, (a / "cover.png").string()}));
}

TEST_F(AlbumCoverImageTest, PathsAndFoldersMatchByKey) {
  song("c:/music/a/01.flac");
  song("/music/b/01.flac");
  song("/music/c/01.flac", "rg-1");  // another album: release group key
  hide_front("band|record");
  auto cache = cache_with_library();
  struct Case {
    std::optional<std::string> folder;
    std::vector<std::string> files;
    bool hidden;
  } cases[] = {
      {std::nullopt, {"C:\\Music\\A\\01.flac"}, true},
      {"/Music/B/", {}, true},
      {"/music/b//", {}, true},
      {"/music", {}, false},
      {"/music/c", {}, false},
      {std::nullopt, {"/music/c/01.flac", "/MUSIC/B/01.FLAC"}, true},
      // With files given only they decide, whatever the folder.
      {"/music/b", {"/music/c/01.flac"}, false},
      {std::nullopt, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cache.front_hidden(c.folder, c.files), c.hidden) << c.folder.value_or("-") << " " << c.files.size();
  }
  hide_front("rg-1");
  cache.forget();
  EXPECT_TRUE(cache.front_hidden("/music/c", {}));
}

TEST_F(AlbumCoverImageTest, RebuiltOnlyAfterThirtySecondsOrWhenForgotten) {
  song("/music/a/01.flac");
  auto cache = cache_with_library();
  const std::vector<std::string> files{"/music/a/01.flac"};
  EXPECT_FALSE(cache.front_hidden(std::nullopt, files));
  hide_front("band|record");  // as if from another device, nobody forgets
  clock_.advance(std::chrono::seconds(30));
  EXPECT_FALSE(cache.front_hidden(std::nullopt, files));  // 30.000 s still counts
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(cache.front_hidden(std::nullopt, files));
  EXPECT_TRUE(store().db().execute("DELETE FROM album_visual_slot"));
  EXPECT_TRUE(cache.front_hidden(std::nullopt, files));
  cache.forget();
  EXPECT_FALSE(cache.front_hidden(std::nullopt, files));
}

TEST_F(AlbumCoverImageTest, NoLibraryMeansNothingHidden) {
  song("/music/a/01.flac");
  hide_front("band|record");
  const std::vector<std::string> files{"/music/a/01.flac"};
  HiddenFrontCache closed([] { return std::optional<fs::path>(); });
  EXPECT_FALSE(closed.front_hidden(std::nullopt, files));
  HiddenFrontCache broken([this] { return std::optional<fs::path>(dir() / "no-such-folder" / "x.db"); });
  EXPECT_FALSE(broken.front_hidden(std::nullopt, files));
  // The process-wide cache while the engine has no library open.
  forget_hidden_fronts();
  EXPECT_FALSE(front_hidden(std::nullopt, files));
}

// The process-wide cache as the program uses it: the engine's own library,
// found the way start-up finds it.
class HiddenFrontsOfTheEngine : public testing_support::EngineFixture {};

TEST_F(HiddenFrontsOfTheEngine, ReadsTheOpenLibrary) {
  ::setenv("TOLVAR_DB", storage_.db.c_str(), 1);
  {
    auto store = core::store::Store::open(storage_.db);
    ASSERT_TRUE(store) << store.error().chain();
    ASSERT_TRUE(store->db().execute(
        "INSERT INTO tracks (path, size, mtime, status, album, artist) VALUES ('/m/a/01.flac', 1, 1, 'new', 'R', 'B')"));
    ASSERT_TRUE(store->db().execute(
        "INSERT INTO album_visual_slot (album_key, slot, source, at) VALUES ('b|r', 'front', 'Hidden', 1)"));
  }
  forget_hidden_fronts();
  EXPECT_FALSE(front_hidden("/m/a", {}));  // the engine hasn't opened it yet
  {
    record_bodies();
    Engine engine = start();
    forget_hidden_fronts();
    EXPECT_TRUE(front_hidden("/m/a", {}));
    EXPECT_TRUE(front_hidden(std::nullopt, {"/M/A/01.flac"}));
    EXPECT_FALSE(front_hidden("/m/b", {}));
  }
  forget_hidden_fronts();
  ::unsetenv("TOLVAR_DB");
}

}  // namespace
}  // namespace tolvar::engine::library
