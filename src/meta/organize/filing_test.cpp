#include "meta/organize/filing.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <fmt/format.h>

#include "base/testing/files.h"
#include "core/analysis/fingerprint.h"
#include "core/folders/folder_state.h"
#include "core/folders/guarded_ops.h"
#include "core/folders/write_guard.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "meta/organize/duplicates.h"
#include "meta/organize/existing_copies.h"
#include "meta/organize/file_moves.h"
#include "meta/organize/move_journal.h"
#include "meta/organize/staged_filing.h"
#include "meta/services/cache_client.h"
#include "meta/tags/file_tags.h"
#include "meta/testing/audio_fixtures.h"

namespace tolvar::meta::organize {
namespace {

namespace fs = std::filesystem;
namespace folders = core::folders;
using core::store::Store;
using ::tolvar::test_support::read_file;
using ::tolvar::test_support::write_file;

// Fingerprints that agree (a few bits apart) and one that doesn't.
std::string fingerprint(std::uint32_t fill, std::uint32_t flip_every = 0) {
  std::vector<std::uint32_t> items(120, fill);
  if (flip_every != 0) {
    for (std::size_t i = 0; i < items.size(); i += flip_every) items[i] ^= 1U;
  }
  return core::analysis::encode_fingerprint(items);
}

class Filing : public ::tolvar::testing::StoreTest {
 protected:
  Filing() {
    folders::set_protected_folders({});
    fs::create_directories(inbox());
    fs::create_directories(library());
    const fs::path wav = dir().path() / "tone.wav";
    ok_ = meta::testing::run("sox -n -r 44100 -c 1 -b 16 " + wav.string() + " synth 1.5 sine 440") &&
          meta::testing::run("flac --silent -o " + (dir().path() / "tone.flac").string() + " " + wav.string()) &&
          meta::testing::run("lame --silent -b 32 " + wav.string() + " " + (dir().path() / "tone.mp3").string());
    services::set_server_flags({});
  }
  ~Filing() override {
    detail::set_move_step_hook(nullptr);
    folders::detail::reset_folder_state_for_tests();
    folders::detail::remove_file_ops_hook_for_tests();
    services::set_server_flags({});
  }

  fs::path inbox() const { return dir().path() / "Inbox"; }
  fs::path library() const { return dir().path() / "Library"; }
  LibraryFolders both() const { return {library(), inbox()}; }

  // A real audio file at the path and its track.
  std::int64_t song_at(const fs::path& path, const std::string& status = "tagged", const std::string& kind = "flac") {
    fs::create_directories(path.parent_path());
    fs::copy_file(dir().path() / ("tone." + kind), path, fs::copy_options::overwrite_existing);
    const auto st = file_stat(path).value();
    return add_track(path.string(), status, static_cast<std::int64_t>(st.size), st.mtime);
  }

  void identify(std::int64_t id, const std::string& recording, const std::string& title, const std::string& artist,
                const std::string& album, std::int64_t track_no = 1, std::optional<std::string> group = {}) {
    TrackIdentity t;
    t.mb_recording_id = recording;
    t.title = title;
    t.artist = artist;
    t.album = album;
    t.album_artist = artist;
    t.track_no = track_no;
    t.mb_release_group_id = std::move(group);
    ASSERT_TRUE(store().set_identity(id, t));
  }

  void release_types_of(std::int64_t id, const std::string& group, std::vector<std::string> types) {
    ASSERT_TRUE(store().db().execute(
        "INSERT INTO track_field (track_id, source, level, field, value) VALUES (?1, 'MusicBrainz', "
        "'release-group', 'musicbrainz_releasegroupid', ?2)",
        id, group));
    for (const auto& t : types) {
      ASSERT_TRUE(store().db().execute(
          "INSERT INTO track_field (track_id, source, level, field, value) VALUES (?1, 'MusicBrainz', "
          "'release-group', 'releasetype', ?2)",
          id, t));
    }
  }

  void set_fingerprint(std::int64_t id, const std::string& fp) {
    ASSERT_TRUE(store().db().execute("UPDATE tracks SET fingerprint = ?2 WHERE id = ?1", id, fp));
  }
  void file_tags(std::int64_t id, std::vector<std::pair<std::string, std::string>> tags) {
    ASSERT_TRUE(store().put_mutant_tags(id, tags));
  }
  std::string path_of(std::int64_t id) { return store().track_path(id).value_or("?"); }
  std::int64_t open_rows() { return count("SELECT count(*) FROM file_ops"); }

  bool ok_ = false;
};

// ---- the names a song is filed under

TEST_F(Filing, FilingNamesComeFromTheIdentificationTheFileOrTheUser) {
  struct Case {
    std::string what;
    std::optional<std::string> recording;  // identified with this id
    std::string id_title, id_artist;
    std::vector<std::pair<std::string, std::string>> file;
    std::vector<std::pair<std::string, std::string>> overrides;
    std::optional<std::string> title, artist, album, source;
    std::optional<std::int64_t> track_no;
  };
  const std::vector<Case> cases = {
      {"identified", "rec", "Song", "Band", {{"artist", "File Band"}}, {}, "Song", "Band", "Album", std::nullopt, 1},
      {"identification without an artist", "rec", "Song", "", {{"artist", "File Band"}, {"album", "File Album"}}, {},
       "Song", "File Band", "Album", std::nullopt, 1},
      {"identification without both: the file fills the album", "rec", "", " ",
       {{"title", "T"}, {"artist", "A"}, {"album", "File Album"}}, {}, "T", "A", "Album", std::nullopt, 1},
      {"identified, nothing anywhere", "rec", "", "", {}, {}, {}, {}, {}, {}, {}},
      {"unidentified, names in the file", std::nullopt, "", "",
       {{"title", "T"}, {"artist", "A"}, {"album", "Al"}, {"tracknumber", "3/12"}}, {}, "T", "A", "Al", "You", 3},
      {"the user's field beats the file", std::nullopt, "", "", {{"title", "T"}, {"artist", "A"}},
       {{"artist", "Mine"}, {"title", "  "}}, "T", "Mine", {}, "You", {}},
      {"unidentified without an artist", std::nullopt, "", "", {{"title", "T"}}, {}, {}, {}, {}, {}, {}},
      {"nothing at all", std::nullopt, "", "", {}, {}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto id = add_track((inbox() / (c.what + ".flac")).string());
    if (c.recording) identify(id, *c.recording, c.id_title, c.id_artist, "Album");
    if (!c.file.empty()) file_tags(id, c.file);
    for (const auto& [f, v] : c.overrides) {
      ASSERT_TRUE(store().db().execute("INSERT INTO field_override (track_id, field, value) VALUES (?1, ?2, ?3)", id,
                                       f, v));
    }
    auto names = filing_names(store(), id);
    ASSERT_TRUE(names) << names.error().chain();
    ASSERT_EQ(names->has_value(), c.title.has_value());
    if (!c.title) continue;
    EXPECT_EQ((*names)->title, *c.title);
    EXPECT_EQ((*names)->artist, *c.artist);
    EXPECT_EQ((*names)->album, c.album);
    EXPECT_EQ((*names)->title_source, c.source);
    EXPECT_EQ((*names)->track_no, c.track_no);
  }
}

// ---- the Library's copy of a song

TEST_F(Filing, LibraryCopiesShareARecordingAnAlbumAndTheirAudio) {
  struct Case {
    std::string what;
    std::string copy_album;
    std::string copy_status;
    bool copy_in_library;
    std::string fp_mine, fp_copy;
    // release types: mine (stored for my group unless `stale`), the copy's
    std::vector<std::string> mine_types, copy_types;
    bool stale = false;
    bool found;
  };
  const std::string same = fingerprint(0x12345678);
  const std::string close = fingerprint(0x12345678, 7);
  const std::string other = fingerprint(0x0F0F0F0F ^ 0xFFFF0000);
  const std::vector<Case> cases = {
      {"same album, matching audio", "A", "tagged", true, same, close, {}, {}, false, true},
      {"same album, other audio", "A", "tagged", true, same, other, {}, {}, false, false},
      {"one without a fingerprint", "A", "tagged", true, same, "", {}, {}, false, true},
      {"a single's track and the album's", "LP", "tagged", true, same, same, {"single"}, {"album"}, false, true},
      {"a single's track and an EP's", "EP", "tagged", true, same, same, {"single"}, {"ep"}, false, true},
      {"a single's track and a compilation", "Best", "tagged", true, same, same, {"single"}, {"album", "compilation"},
       false, false},
      {"the album's track never takes the single", "Single", "tagged", true, same, same, {"album"}, {"single"}, false,
       false},
      {"release types of an older group", "LP", "tagged", true, same, same, {"single"}, {"album"}, true, false},
      {"another device's copy", "A", "remote", true, same, same, {}, {}, false, false},
      {"a copy outside the Library", "A", "tagged", false, same, same, {}, {}, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rec = "rec-" + std::to_string(++n);
    const fs::path copy_path = (c.copy_in_library ? library() : dir().path() / "Elsewhere") / std::to_string(n) /
                               "01 Song.flac";
    const auto copy = song_at(copy_path, c.copy_status);
    identify(copy, rec, "Song", "Band", c.copy_album, 1, "g-" + c.copy_album + rec);
    ASSERT_TRUE(store().db().execute("UPDATE tracks SET status = ?2 WHERE id = ?1", copy, c.copy_status));
    const auto mine = song_at(inbox() / std::to_string(n) / "Song.flac");
    identify(mine, rec, "Song", "Band", "A", 1, "g-A" + rec);
    if (!c.mine_types.empty()) release_types_of(mine, c.stale ? "older" : "g-A" + rec, c.mine_types);
    if (!c.copy_types.empty()) release_types_of(copy, "g-" + c.copy_album + rec, c.copy_types);
    set_fingerprint(mine, c.fp_mine);
    set_fingerprint(copy, c.fp_copy);

    const auto names = filing_names(store(), mine).value().value();
    const auto found = library_copy_of(store(), mine, names, library());
    ASSERT_TRUE(found) << found.error().chain();
    EXPECT_EQ(found->has_value(), c.found);
    if (c.found && found->has_value()) {
      EXPECT_EQ(**found, copy_path);
    }
  }
}

TEST_F(Filing, SameSongAtAPathAndFilesThatArentHere) {
  const auto there = song_at(library() / "A" / "01 Song.flac");
  identify(there, "rec", "Song", "Band", "A");
  const auto other = song_at(library() / "A" / "02 Other.flac");
  identify(other, "other-rec", "Other", "Band", "A");
  const auto mine = song_at(inbox() / "Song.flac");
  identify(mine, "rec", "Song", "Band", "A");
  const auto names = store().track(mine).value().value();
  EXPECT_TRUE(same_song_at(store(), mine, names, library() / "A" / "01 Song.flac").value());
  EXPECT_FALSE(same_song_at(store(), mine, names, library() / "A" / "02 Other.flac").value());
  EXPECT_FALSE(same_song_at(store(), mine, names, library() / "A" / "nobody.flac").value());
  EXPECT_EQ(filed_path_of(store(), mine, both()).value(), std::optional<fs::path>(library() / "A" / "01 Song.flac"));

  // Which songs' files are on this device.
  const auto remote = add_track((library() / "r.flac").string(), "remote");
  const auto gone = add_track((library() / "gone.flac").string(), "missing");
  const auto back = song_at(library() / "back.flac", "missing");
  EXPECT_TRUE(file_unavailable(store(), remote).value());
  EXPECT_TRUE(file_unavailable(store(), gone).value());
  EXPECT_FALSE(file_unavailable(store(), back).value());
  EXPECT_FALSE(file_unavailable(store(), mine).value());
  EXPECT_FALSE(file_unavailable(store(), 999));
}

// ---- parking in the Duplicates folder

TEST_F(Filing, ParkingKeepsTheInboxSubfolders) {
  ASSERT_TRUE(ok_);
  struct Case {
    fs::path from;
    fs::path parked;
  };
  const fs::path dups = inbox() / "Duplicates";
  const std::vector<Case> cases = {
      {inbox() / "Artist" / "Album" / "Song.flac", dups / "Artist" / "Album" / "Song.flac"},
      {inbox() / "Song.flac", dups / "Song.flac"},
      {inbox() / "Other" / "Song.flac", dups / "Other" / "Song.flac"},
      {inbox() / "Artist" / "Album" / "Song.flac", dups / "Artist" / "Album" / "Song (2).flac"},
      {dups / "Deep" / "Song.flac", dups / "Deep" / "Song.flac"},
      {dir().path() / "Outside" / "Song.flac", dups / "Song (2).flac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.string());
    const auto id = song_at(c.from);
    write_file(c.from.parent_path() / "keep.txt", "other song's notes");  // only the tidy may carry side files
    auto parked = park_duplicate(store(), id, c.from, library() / "copy.flac", both());
    ASSERT_TRUE(parked) << parked.error().chain();
    EXPECT_EQ(parked->path, c.parked);
    EXPECT_EQ(parked->library_copy, library() / "copy.flac");
    EXPECT_EQ(path_of(id), c.parked.string());
    EXPECT_TRUE(fs::exists(c.parked));
    EXPECT_EQ(open_rows(), 0);
    if (c.from != c.parked) {
      EXPECT_FALSE(fs::exists(c.from));
    }
  }
  // The last song of an Inbox album takes its cover along; the emptied
  // folders go, the Inbox stays.
  const fs::path album = inbox() / "Band" / "Record";
  const auto id = song_at(album / "Song.flac");
  write_file(album / "cover.jpg", "jpg");
  write_file(album / "Song.cue", "cue");
  ASSERT_TRUE(park_duplicate(store(), id, album / "Song.flac", library() / "copy.flac", both()));
  EXPECT_EQ(read_file(dups / "Band" / "Record" / "cover.jpg"), "jpg");
  EXPECT_EQ(read_file(dups / "Band" / "Record" / "Song.cue"), "cue");
  EXPECT_FALSE(fs::exists(inbox() / "Band"));
  EXPECT_TRUE(fs::is_directory(inbox()));
}

TEST_F(Filing, AParkingTheLibraryCantRecordGoesBack) {
  const fs::path from = inbox() / "A" / "Song.flac";
  const auto id = song_at(from);
  const std::string bytes = read_file(from);
  ASSERT_TRUE(store().db().execute(
      "CREATE TRIGGER no_moves BEFORE UPDATE OF path ON tracks BEGIN SELECT RAISE(ABORT, 'paths are frozen'); END"));
  auto parked = park_duplicate(store(), id, from, library() / "copy.flac", both());
  ASSERT_FALSE(parked);
  EXPECT_EQ(parked.error().text(), "update store path");
  EXPECT_NE(parked.error().chain().find("paths are frozen"), std::string::npos);
  EXPECT_EQ(read_file(from), bytes);
  EXPECT_FALSE(fs::exists(inbox() / "Duplicates" / "A" / "Song.flac"));
  EXPECT_EQ(path_of(id), from.string());
  EXPECT_EQ(open_rows(), 0);
}

TEST_F(Filing, RecyclingOnlyTakesParkedFiles) {
  const fs::path dups = inbox() / "Duplicates";
  write_file(dups / "A" / "Song.flac", "x");
  write_file(inbox() / "Song.flac", "x");
  struct Case {
    fs::path path;
    std::string error;
  };
  const std::string upper = (dir().path() / "INBOX" / "Duplicates" / "A" / "Song.flac").string();
  const std::vector<Case> cases = {
      {dups, fmt::format("{} isn't in Inbox/Duplicates", dups.string())},
      {inbox() / "Song.flac", fmt::format("{} isn't in Inbox/Duplicates", (inbox() / "Song.flac").string())},
      {upper, fmt::format("{} isn't in Inbox/Duplicates", upper)},
      {dups / "gone.flac", fmt::format("{} isn't there any more", (dups / "gone.flac").string())},
      {dups / "A" / "Song.flac",
       fmt::format("send {0} to the Recycle Bin: no Recycle Bin here for {0}", (dups / "A" / "Song.flac").string())},
  };
  for (const auto& c : cases) {
    auto r = recycle_duplicate(c.path, both());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), c.error);
  }
  EXPECT_TRUE(fs::exists(dups / "A" / "Song.flac"));
}

}  // namespace
}  // namespace tolvar::meta::organize
