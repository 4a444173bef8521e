#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/file_meta.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

class FileMoves : public testing::StoreTest {};

TEST_F(FileMoves, JournalKeepsMovesInTheOrderWritten) {
  auto a = store().begin_file_op(1, "/in/a.flac", "/lib/a.flac").value();
  auto b = store().begin_file_op(2, "/in/b.flac", "/lib/b.flac").value();
  auto c = store().begin_file_op(1, "/lib/a.flac", "/lib/x/a.flac").value();
  ASSERT_TRUE(store().end_file_op(b));
  ASSERT_TRUE(store().end_file_op(4242));  // already gone: fine
  EXPECT_THAT(store().file_ops().value(),
              ElementsAre(FileOp{a, 1, "/in/a.flac", "/lib/a.flac"}, FileOp{c, 1, "/lib/a.flac", "/lib/x/a.flac"}));
}

TEST_F(FileMoves, SetPathMovesAMissingTrackAsideButNeverTakesALiveTracksPath) {
  auto moved = add_track("/in/a.flac", "tagged");
  auto gone = add_track("/lib/a.flac", "missing");
  ASSERT_TRUE(store().set_path(moved, "/lib/a.flac", 10, 20));
  EXPECT_EQ(store().track_path(moved).value(), "/lib/a.flac");
  EXPECT_EQ(store().track_path(gone).value(), "/lib/a.flac#missing-" + std::to_string(gone));
  EXPECT_EQ(text("SELECT status FROM tracks WHERE id = " + std::to_string(moved)), "tagged");
  EXPECT_EQ(count("SELECT size * 100 + mtime FROM tracks WHERE id = " + std::to_string(moved)), 1020);

  auto live = add_track("/lib/b.flac", "tagged");
  ASSERT_TRUE(store().ignore_files(std::vector<std::string>{"/lib/b.flac"}));
  auto clash = store().set_path(moved, "/lib/b.flac", 1, 1);
  ASSERT_FALSE(clash);
  EXPECT_THAT(clash.error().text(), HasSubstr("UNIQUE"));
  EXPECT_EQ(store().track_path(moved).value(), "/lib/a.flac");
  EXPECT_EQ(store().track_path(live).value(), "/lib/b.flac");
  EXPECT_EQ(count("SELECT count(*) FROM scan_ignore"), 1);  // rolled back with the rest
}

TEST_F(FileMoves, FilingOntoAnIgnoredPathTakesItOffTheListAndSaysSoOnce) {
  auto id = add_track("/in/a.flac");
  ASSERT_TRUE(store().ignore_files(std::vector<std::string>{"/Lib/A.flac"}));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(store().set_path(id, "/lib/a.flac", 1, 1));
  ASSERT_TRUE(store().set_path(id, "/lib/a.flac", 1, 1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "store: /lib/a.flac was on the scan ignore list; a song was filed there, so it's seen again\n");
  EXPECT_EQ(count("SELECT count(*) FROM scan_ignore"), 0);
}

TEST_F(FileMoves, IgnoreListIsKeyedByTheLowerCasedPathAndStampsRealFiles) {
  const fs::path music = dir() / "Music";
  fs::create_directories(music / "Folder.FLAC");
  const std::string song = (music / "Song.FLAC").string();
  std::ofstream(song) << "0123456789";
  const std::string nothing = (music / "Gone.mp3").string();
  const std::string folder = (music / "Folder.FLAC").string();

  EXPECT_EQ(store().ignore_files(std::vector<std::string>{song, nothing, folder}).value(), 3u);
  EXPECT_EQ(store().ignore_files(std::vector<std::string>{song}).value(), 1u);  // again: replaced

  const std::string key = Store::ignore_key(song);
  EXPECT_EQ(key, dir().path().string() + "/music/song.flac");  // the temporary folder's name is lower-case
  auto rows = scan_ignore_rows(store()).value();
  ASSERT_EQ(rows.size(), 3u);
  const auto meta = base::read_file_meta(song).value();
  ASSERT_TRUE(rows.at(key).has_value());
  EXPECT_EQ(*rows.at(key), file_stamp(meta));
  EXPECT_EQ(rows.at(key)->size, 10u);
  EXPECT_GT(rows.at(key)->mtime_ms, 0);
  EXPECT_FALSE(rows.at(Store::ignore_key(nothing)).has_value());
  EXPECT_FALSE(rows.at(Store::ignore_key(folder)).has_value());

  EXPECT_EQ(store().ignored_paths().value().size(), 3u);
  auto listed = store().ignored_list().value();
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));

  const std::string shouted = (music / "MUSIC-IGNORED").string();
  std::string upper_song = song;
  for (auto& ch : upper_song) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(store().unignore(std::vector<std::string>{upper_song, shouted}).value(), 1u);
  EXPECT_EQ(store().unignore(std::nullopt).value(), 2u);
  EXPECT_EQ(count("SELECT count(*) FROM scan_ignore"), 0);
}

TEST_F(FileMoves, FileStampOfMetadata) {
  base::FileMeta meta;
  meta.size = 42;
  meta.modified = base::FileTime{1700000000, 123456789};
  meta.born = base::FileTime{-5, 0};
  EXPECT_EQ(file_stamp(meta), (FileStamp{42, 1700000000123, std::nullopt}));
  meta.modified.reset();
  meta.born = base::FileTime{1, 999999999};
  EXPECT_EQ(file_stamp(meta), (FileStamp{42, 0, 1999}));
}

TEST_F(FileMoves, ForgettingTracksLeavesRemoteSongsAndTakesRowsAlong) {
  auto a = add_track("/m/a.flac", "tagged");
  auto remote = add_track("tolvar-remote:abc", "remote");
  auto b = add_track("/m/b.flac", "missing");
  ASSERT_TRUE(store().db().execute("INSERT INTO lyrics (track_id, text) VALUES (?1, 'la')", a));
  const std::int64_t ids[] = {a, remote, b, 999};
  EXPECT_EQ(store().forget_track(ids).value(), 2u);
  EXPECT_EQ(count("SELECT count(*) FROM tracks"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM lyrics"), 0);
}

}  // namespace
}  // namespace tolvar::core::store
