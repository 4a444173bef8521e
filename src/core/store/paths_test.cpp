#include "core/store/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

TEST(FolderPrefix, IsTheLowerCasedFolderWithOneSlash) {
  EXPECT_EQ(folder_prefix("/Music/Rock//"), "/music/rock/");
  EXPECT_EQ(folder_prefix("C:\\Music"), "c:/music/");
  EXPECT_EQ(folder_prefix("/"), "/");
}

TEST(FindRealPath, RecoversTheLetterCaseOnDisk) {
  testing::TempDir dir;
  fs::create_directories(dir / "Artist" / "Some Album");
  std::ofstream(dir / "Artist" / "Some Album" / "01 Song.FLAC") << "x";
  EXPECT_EQ(find_real_path(dir.path(), "artist/some album//01 song.flac"), dir / "Artist" / "Some Album" / "01 Song.FLAC");
  EXPECT_EQ(find_real_path(dir.path(), "\\artist\\some album"), dir / "Artist" / "Some Album");
  EXPECT_EQ(find_real_path(dir.path(), "artist/other"), std::nullopt);
  EXPECT_EQ(find_real_path(dir / "nowhere", "x"), std::nullopt);
}

class StoredPaths : public testing::StoreTest {};

TEST_F(StoredPaths, TracksUnderAFolderLeaveRemoteSongsOut) {
  auto a = add_track("/Music/b.flac");
  add_track("/music2/c.flac");
  add_track("/music/x", "remote");  // a placeholder that happens to look like a path
  auto d = add_track("/music/sub/d.flac");
  EXPECT_THAT(store().tracks_under("/music").value(), ElementsAre(a, d));
}

TEST_F(StoredPaths, MovePrefixRewritesTracksAndIgnoreKeysButNeverCollides) {
  add_track("/Old/a.flac");
  add_track("/Old/b.flac");
  add_track("/New/b.flac");  // b would collide: it keeps its old path
  add_track("/Older/c.flac");  // a plain text prefix: this moves too
  ASSERT_TRUE(store().db().execute_batch("INSERT INTO scan_ignore (path) VALUES ('/old/x.flac')"));
  EXPECT_EQ(store().move_prefix("/Old", "/New").value(), 2);
  EXPECT_EQ(count("SELECT count(*) FROM tracks WHERE path IN ('/New/a.flac', '/Old/b.flac', '/New/b.flac', '/Newer/c.flac')"), 4);
  EXPECT_EQ(text("SELECT path FROM scan_ignore"), "/new/x.flac");
}

TEST_F(StoredPaths, RerootCarriesIgnoreKeysCoverFoldersAndCleanSlateMovesAcross) {
  const fs::path old_root = dir() / "Media" / "Music";
  const fs::path new_root = dir() / "data" / "music";
  fs::create_directories(old_root / "Stay");
  fs::create_directories(new_root / "A");
  fs::create_directories(new_root / "Album");
  std::ofstream(new_root / "A" / "B.flac") << "12345";
  std::ofstream(old_root / "Stay" / "s.flac") << "x";
  const std::string o = old_root.string(), n = new_root.string();
  const std::string ok = Store::ignore_key(o), nk = Store::ignore_key(n);

  ASSERT_TRUE(store().db().execute("INSERT INTO scan_ignore (path, size, mtime_ms) VALUES (?1, 5, 1)", ok + "/a/b.flac"));
  ASSERT_TRUE(store().db().execute("INSERT INTO scan_ignore (path) VALUES (?1)", ok + "/stay/s.flac"));
  ASSERT_TRUE(store().db().execute("INSERT INTO scan_ignore (path) VALUES (?1)", Store::ignore_key(dir().path().string()) + "/media/musicals/x.flac"));
  ASSERT_TRUE(store().db().execute("INSERT INTO scan_ignore (path) VALUES (?1)", ok + "/taken.flac"));
  ASSERT_TRUE(store().db().execute("INSERT INTO scan_ignore (path) VALUES (?1)", nk + "/taken.flac"));
  ASSERT_TRUE(store().db().execute("INSERT INTO cover_seen VALUES (?1, 1, 1, 'h')", o + "/Album"));
  ASSERT_TRUE(store().db().execute_batch(R"(CREATE TABLE IF NOT EXISTS clean_slate_move (track_id INTEGER NOT NULL,
      src TEXT NOT NULL, dest TEXT NOT NULL, at INTEGER NOT NULL, undone INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (track_id, src)))"));
  ASSERT_TRUE(store().db().execute("INSERT INTO clean_slate_move (track_id, src, dest, at) VALUES (1, ?1, ?2, 0)",
                                   o + "/Gone/x.flac", o + "/Inbox/x.flac"));

  // Moved: a/b.flac (key, with a fresh stamp as the size matched), taken.flac
  // (the new key exists: left and not counted), the cover folder, and both
  // ends of the clean-slate move (neither exists on disk any more).
  EXPECT_EQ(store().reroot(o + "/", n).value(), 4);
  auto keys = store().ignored_list().value();
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre(nk + "/a/b.flac", ok + "/stay/s.flac",
                                                    Store::ignore_key(dir().path().string()) + "/media/musicals/x.flac",
                                                    ok + "/taken.flac", nk + "/taken.flac"));
  EXPECT_GT(count("SELECT mtime_ms FROM scan_ignore WHERE path = '" + nk + "/a/b.flac'"), 1);
  EXPECT_EQ(text("SELECT dir FROM cover_seen"), n + "/Album");
  EXPECT_EQ(text("SELECT src || ' ' || dest FROM clean_slate_move"), n + "/Gone/x.flac " + n + "/Inbox/x.flac");
}

}  // namespace
}  // namespace tolvar::core::store
