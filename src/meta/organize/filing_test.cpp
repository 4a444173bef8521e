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
#include "meta/organize/duplicate_choice.h"
#include "meta/organize/duplicates.h"
#include "meta/organize/existing_copies.h"
#include "meta/organize/file_moves.h"
#include "meta/organize/move_journal.h"
#include "meta/organize/staged_filing.h"
#include "meta/services/cache_requests.h"
#include "meta/tags/file_tags.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/tags/staged_write.h"
#include "core/store/scan.h"
#include "core/testing/temp_dir.h"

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
    services::apply_server_flags({});
  }
  ~Filing() override {
    detail::set_move_step_hook(nullptr);
    folders::detail::reset_folder_state_for_tests();
    folders::detail::remove_file_ops_hook_for_tests();
    services::apply_server_flags({});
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

// ---- saving and filing

std::optional<std::string> title_in(const fs::path& p) { return tags::read_file_tags(p, false, false).title; }

TEST_F(Filing, SaveAndFileFilesChecksAndReportsEachSong) {
  ASSERT_TRUE(ok_);
  // Writing into files is off: saving and filing writes anyway, for its own
  // run only.
  folders::set_write_into_files(false);

  const auto in_library = song_at(library() / "Old" / "x.flac");
  const auto parked = song_at(inbox() / "Duplicates" / "p.flac");
  const auto remote = add_track((inbox() / "r.flac").string(), "remote");
  const auto nameless = song_at(inbox() / "nameless.flac");
  // Already in the Library under its organised name.
  const auto filed_before = song_at(library() / "Album" / "02 Twin.flac");
  identify(filed_before, "rec-twin", "Twin", "Band", "Album", 2);
  const auto twin = song_at(inbox() / "Twin.flac");
  identify(twin, "rec-twin", "Twin", "Band", "Album", 2);
  // Filed: an identified song with its lyrics, and an unidentified one
  // named by its file.
  const fs::path song_path = inbox() / "Band" / "Rec" / "track.flac";
  const auto song = song_at(song_path);
  identify(song, "rec-song", "Song", "Band", "Album", 1);
  write_file(song_path.parent_path() / "track.lrc", "lyrics");
  write_file(song_path.parent_path() / "cover.jpg", "jpg");
  const auto named = song_at(inbox() / "n.mp3", "tagged", "mp3");
  file_tags(named, {{"title", "Own"}, {"artist", "Self"}, {"album", "Home"}, {"tracknumber", "4/9"}});

  const std::vector<std::int64_t> ids{999, in_library, parked, remote, nameless, twin, song, named};
  FilingOptions options;
  auto report = file_into_library(store(), ids, both(), options);
  ASSERT_TRUE(report) << report.error().chain();

  using Reason = std::pair<std::int64_t, std::string>;
  EXPECT_EQ(report->not_filed,
            (std::vector<Reason>{{999, "no such song"},
                                 {in_library, "not in the Inbox"},
                                 {parked, "a parked copy in Inbox/Duplicates (use Keep both / Swap)"},
                                 {remote, "its file isn't on this device"},
                                 {nameless, "it needs a title and an artist"}}));
  using At = std::pair<std::int64_t, fs::path>;
  EXPECT_EQ(report->already_in_library, (std::vector<At>{{twin, library() / "Album" / "02 Twin.flac"}}));
  const fs::path song_dest = library() / "Album" / "01 Song.flac";
  const fs::path named_dest = library() / "Home" / "04 Own.mp3";
  EXPECT_EQ(report->filed, (std::vector<At>{{song, song_dest}, {named, named_dest}}));
  EXPECT_TRUE(report->parked.empty());
  EXPECT_TRUE(report->source_left.empty());
  EXPECT_TRUE(report->names_unwritten.empty());

  EXPECT_EQ(path_of(song), song_dest.string());
  EXPECT_EQ(title_in(song_dest), "Song");
  EXPECT_EQ(title_in(named_dest), "Own");
  EXPECT_EQ(read_file(library() / "Album" / "01 Song.lrc"), "lyrics");
  EXPECT_EQ(read_file(library() / "Album" / "cover.jpg"), "jpg");
  EXPECT_FALSE(fs::exists(inbox() / "Band"));
  EXPECT_TRUE(fs::exists(inbox() / "Twin.flac"));
  EXPECT_EQ(open_rows(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM upload_queue"), 2);
  // The scope closed with the job.
  EXPECT_TRUE(folders::write_refusal(library() / "Album" / "01 Song.flac").has_value());

  // With duplicates handled automatically the twin is parked, and with
  // uploads off nothing more is queued.
  folders::set_write_into_files(true);
  options.duplicates_rule = TodoRule::automatic;
  options.upload = false;
  report = file_into_library(store(), std::vector<std::int64_t>{twin}, both(), options);
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(report->parked, std::vector<std::int64_t>{twin});
  EXPECT_EQ(path_of(twin), (inbox() / "Duplicates" / "Twin.flac").string());
  EXPECT_EQ(count("SELECT count(*) FROM upload_queue"), 2);
}

TEST(FilingOptionsOfSettings, RulesAndNumberingAsTheSettingsStoreThem) {
  struct Case {
    std::uint8_t duplicates, numbering_rule, numbering;
    TodoRule want_duplicates, want_numbering_rule;
    std::string want_numbering;
  };
  for (const auto& c : std::vector<Case>{{0, 0, 0, TodoRule::automatic, TodoRule::automatic, "01"},
                                         {1, 2, 1, TodoRule::manual, TodoRule::off, "1"},
                                         {2, 1, 2, TodoRule::off, TodoRule::manual, "1/12"},
                                         {1, 0, 255, TodoRule::manual, TodoRule::automatic, ""}}) {
    todo::TodoSettings settings;
    settings.rules[static_cast<std::size_t>(todo::IssueKind::duplicates)] = c.duplicates;
    settings.rules[static_cast<std::size_t>(todo::IssueKind::numbering)] = c.numbering_rule;
    settings.numbering = c.numbering;
    settings.upload = 0;
    const FilingOptions o = filing_options(settings);
    EXPECT_EQ(o.duplicates_rule, c.want_duplicates);
    EXPECT_EQ(o.numbering_rule, c.want_numbering_rule);
    EXPECT_EQ(o.numbering, c.want_numbering);
    EXPECT_TRUE(o.write_files);
    EXPECT_FALSE(o.upload);
  }
}

TEST_F(Filing, NumberingStyleFollowsTheRule) {
  struct Case {
    TodoRule rule;
    std::string numbering;
    std::uint8_t style;
  };
  for (const auto& c : std::vector<Case>{{TodoRule::automatic, "01", 1},
                                         {TodoRule::automatic, "1", 2},
                                         {TodoRule::automatic, "1/12", 3},
                                         {TodoRule::automatic, "A", 0},
                                         {TodoRule::manual, "01", 0},
                                         {TodoRule::off, "1", 0}}) {
    FilingOptions o;
    o.numbering_rule = c.rule;
    o.numbering = c.numbering;
    EXPECT_EQ(numbering_style_for(o), c.style) << c.numbering;
  }
}

// What a tag write's working copy meets when it is opened: a refusal, or
// another file arriving at the destination meanwhile.
class OnTagWrite final : public folders::FileOpsHook {
 public:
  OnTagWrite(bool refuse, fs::path appear) : refuse_(refuse), appear_(std::move(appear)) {}
  std::optional<base::Result<folders::FileHandle>> open_existing(const fs::path& p) override {
    if (p.filename().string().find(".tolvar-tmp.tolvar-tmp") == std::string::npos) return std::nullopt;
    if (!appear_.empty()) ::tolvar::test_support::write_file(appear_, "someone else's");
    if (refuse_) return base::fail(std::errc::io_error, "Input/output error");
    return std::nullopt;
  }

 private:
  bool refuse_;
  fs::path appear_;
};

TEST_F(Filing, StagingFailuresLeaveTheSongWhereItWas) {
  ASSERT_TRUE(ok_);
  const fs::path src = inbox() / "s.flac";
  const fs::path dest = library() / "Album" / "01 Song.flac";
  const auto id = song_at(src);
  identify(id, "rec", "Song", "Band", "Album");
  const auto names = store().track(id).value().value();
  const std::string bytes = read_file(src);
  auto untouched = [&] {
    EXPECT_EQ(read_file(src), bytes);
    EXPECT_EQ(path_of(id), src.string());
    EXPECT_EQ(open_rows(), 0);
    EXPECT_FALSE(fs::exists(tags::staged_path_for(dest)));
  };

  {
    SCOPED_TRACE("the library can't record the new place");
    ASSERT_TRUE(store().db().execute(
        "CREATE TRIGGER no_moves BEFORE UPDATE OF path ON tracks BEGIN SELECT RAISE(ABORT, 'frozen'); END"));
    auto r = stage_into_library(store(), id, src, dest, names, {}, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "update store path");
    EXPECT_FALSE(fs::exists(dest));
    untouched();
    ASSERT_TRUE(store().db().execute("DROP TRIGGER no_moves"));
  }
  {
    SCOPED_TRACE("the destination appears meanwhile");
    ASSERT_TRUE(folders::install_file_ops_hook(std::make_unique<OnTagWrite>(false, dest)));
    auto r = stage_into_library(store(), id, src, dest, names, {}, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), fmt::format("{} appeared while staging", dest.string()));
    EXPECT_EQ(read_file(dest), "someone else's");
    untouched();
    folders::detail::remove_file_ops_hook_for_tests();
    fs::remove(dest);
  }
  {
    SCOPED_TRACE("names that can't be written: filed as it is");
    ASSERT_TRUE(folders::install_file_ops_hook(std::make_unique<OnTagWrite>(true, fs::path())));
    auto report = file_into_library(store(), std::vector<std::int64_t>{id}, both(), {});
    ASSERT_TRUE(report) << report.error().chain();
    ASSERT_EQ(report->filed.size(), 1u);
    ASSERT_EQ(report->names_unwritten.size(), 1u);
    EXPECT_NE(report->names_unwritten[0].second.find("Input/output error"), std::string::npos);
    EXPECT_EQ(read_file(dest), bytes);
    EXPECT_EQ(path_of(id), dest.string());
    EXPECT_FALSE(fs::exists(src));
  }
}

// ---- refiling

TEST_F(Filing, RefileMovesOnlyWhatIsOutOfPlace) {
  ASSERT_TRUE(ok_);
  struct Case {
    std::string what;
    fs::path at;
    std::string recording = "rec";
    bool identified = true;
    bool flag_off = false;
    std::string expect;  // "not moved", "duplicate", or the path it moves to
    std::string title = "Song";
    std::int64_t number = 1;
  };
  const fs::path album = library() / "Album";
  // Another song already at the organised name of "Taken".
  const auto other = song_at(album / "03 Taken.flac");
  identify(other, "rec-other", "Taken", "Band", "Album", 3);
  // A second copy of "Copied" already filed.
  const auto first = song_at(album / "04 Copied.flac");
  identify(first, "rec-copied", "Copied", "Band", "Album", 4);

  const std::vector<Case> cases = {
      {"in place", album / "01 Song.flac", "r1", true, false, "not moved"},
      {"folder differs in letter case only", library() / "ALBUM" / "01 song.FLAC", "r2", true, false, "not moved"},
      {"a numbered free name", album / "01 Song (2).flac", "r3", true, false, "not moved"},
      {"refiling switched off by the server", library() / "Old" / "x.flac", "r4", true, true, "not moved"},
      {"in the Inbox", inbox() / "x.flac", "r5", true, false, "not moved"},
      {"not identified", library() / "Old" / "y.flac", "r6", false, false, "not moved"},
      {"out of place", library() / "Old" / "z.flac", "r7", true, false, (album / "05 Fresh.flac").string(), "Fresh", 5},
      {"a copy is filed already", library() / "Old" / "c.flac", "rec-copied", true, false, "duplicate", "Copied", 4},
      {"its name taken by another song", library() / "Old" / "t.flac", "r8", true, false,
       (album / "03 Taken (2).flac").string(), "Taken", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto id = song_at(c.at);
    if (c.identified) identify(id, c.recording, c.title, "Band", "Album", c.number);
    write_file(c.at.parent_path() / (c.at.stem().string() + ".lrc"), "lyrics");
    services::apply_server_flags({{"refile", !c.flag_off}});
    const std::string ver_before = text("SELECT file_ver FROM tracks WHERE id = " + std::to_string(id));
    const RefileOutcome out = refile(store(), id, c.at, both());
    if (c.expect == "not moved") {
      EXPECT_TRUE(std::holds_alternative<NotMoved>(out));
      EXPECT_EQ(path_of(id), c.at.string());
    } else if (c.expect == "duplicate") {
      ASSERT_TRUE(std::holds_alternative<DuplicateOf>(out));
      EXPECT_EQ(std::get<DuplicateOf>(out).library_copy, album / "04 Copied.flac");
      EXPECT_TRUE(fs::exists(c.at));
    } else {
      if (const auto* e = std::get_if<base::Error>(&out)) ADD_FAILURE() << e->chain();
      ASSERT_TRUE(std::holds_alternative<Moved>(out));
      const auto& moved = std::get<Moved>(out);
      EXPECT_EQ(moved.path, fs::path(c.expect));
      EXPECT_TRUE(moved.old_gone);
      EXPECT_EQ(moved.carried.at(0), fs::path(c.expect).replace_extension(".lrc"));
      EXPECT_EQ(path_of(id), c.expect);
      EXPECT_FALSE(fs::exists(c.at));
      EXPECT_NE(text("SELECT file_ver FROM tracks WHERE id = " + std::to_string(id)), ver_before);
    }
  }
  EXPECT_EQ(open_rows(), 0);
}

// ---- settling a duplicate: keep both or replace

TEST_F(Filing, KeepBothFilesBesideTheLibraryCopy) {
  ASSERT_TRUE(ok_);
  const fs::path album = library() / "Album";
  song_at(album / "03 Song.flac");
  std::vector<fs::path> filed;
  for (int i = 0; i < 2; ++i) {
    const fs::path from = inbox() / "Duplicates" / "Sub" / ("s" + std::to_string(i) + ".flac");
    const auto id = song_at(from);
    identify(id, "rec", "Song", "Band", "Album", 3);
    auto r = keep_both(store(), id, from, both(), true);
    ASSERT_TRUE(r) << r.error().chain();
    filed.push_back(*r);
    EXPECT_EQ(path_of(id), r->string());
    EXPECT_EQ(count("SELECT count(*) FROM edits WHERE field = 'undo:kept_both' AND track_id = " + std::to_string(id)),
              1);
  }
  EXPECT_EQ(filed, (std::vector<fs::path>{album / "03 Song (2).flac", album / "03 Song (3).flac"}));
  // The tidy stopped at the Duplicates folder.
  EXPECT_FALSE(fs::exists(inbox() / "Duplicates" / "Sub"));
  EXPECT_TRUE(fs::exists(inbox() / "Duplicates"));

  struct Case {
    fs::path path;
    std::string error;
  };
  const auto id = add_track("x");
  write_file(dir().path() / "out.flac", "x");
  for (const auto& c : std::vector<Case>{
           {inbox() / "gone.flac", fmt::format("{} isn't there any more", (inbox() / "gone.flac").string())},
           {dir().path() / "out.flac", fmt::format("{} isn't in the Inbox", (dir().path() / "out.flac").string())}}) {
    auto r = keep_both(store(), id, c.path, both(), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), c.error);
  }
}

TEST_F(Filing, ReplaceSwapsTheCopiesAndTheUserData) {
  ASSERT_TRUE(ok_);
  const fs::path album = library() / "Album";
  const fs::path old_path = album / "03 Song.flac";
  const auto old_id = song_at(old_path);
  identify(old_id, "rec", "Song", "Band", "Album", 3);
  ASSERT_TRUE(store().db().execute("INSERT INTO plays (track_id, played_at, seconds) VALUES (?1, 5, 60)", old_id));
  write_file(inbox() / "Duplicates" / "Album" / "03 Song.flac", "already parked");
  const fs::path from = inbox() / "New" / "s.mp3";
  const auto id = song_at(from, "tagged", "mp3");
  identify(id, "rec", "Song", "Band", "Album", 3);

  auto r = replace_library_copy(store(), id, from, both(), true);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->library_path, album / "03 Song.mp3");
  EXPECT_EQ(r->parked_path, inbox() / "Duplicates" / "Album" / "03 Song (2).flac");
  EXPECT_EQ(path_of(id), (album / "03 Song.mp3").string());
  EXPECT_EQ(path_of(old_id), r->parked_path.string());
  EXPECT_EQ(count("SELECT count(*) FROM plays WHERE track_id = " + std::to_string(id)), 1);
  EXPECT_FALSE(fs::exists(from));
  EXPECT_FALSE(fs::exists(old_path));
  EXPECT_EQ(open_rows(), 0);
}

TEST_F(Filing, AFailedReplacePutsTheLibraryCopyBack) {
  ASSERT_TRUE(ok_);
  const fs::path album = library() / "Album";
  const fs::path old_path = album / "03 Song.flac";
  const auto old_id = song_at(old_path);
  identify(old_id, "rec", "Song", "Band", "Album", 3);
  ASSERT_TRUE(store().db().execute("INSERT INTO plays (track_id, played_at, seconds) VALUES (?1, 5, 60)", old_id));
  const std::string old_bytes = read_file(old_path);
  const fs::path from = inbox() / "s.mp3";
  const auto id = song_at(from, "tagged", "mp3");
  identify(id, "rec", "Song", "Band", "Album", 3);

  // Another file takes the new copy's name while it is staged.
  ASSERT_TRUE(folders::install_file_ops_hook(std::make_unique<OnTagWrite>(false, album / "03 Song.mp3")));
  auto r = replace_library_copy(store(), id, from, both(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), fmt::format("{} appeared while staging", (album / "03 Song.mp3").string()));
  EXPECT_EQ(read_file(old_path), old_bytes);
  EXPECT_EQ(path_of(old_id), old_path.string());
  EXPECT_EQ(count("SELECT count(*) FROM plays WHERE track_id = " + std::to_string(old_id)), 1);
  EXPECT_TRUE(fs::exists(from));
  EXPECT_EQ(path_of(id), from.string());
  EXPECT_EQ(open_rows(), 0);

  // The Library copy deleted by hand: nothing to replace.
  folders::detail::remove_file_ops_hook_for_tests();
  fs::remove(old_path);
  r = replace_library_copy(store(), id, from, both(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "the Library copy isn't there any more: use Keep both");
}

TEST_F(Filing, ADuplicateChoiceForAList) {
  ASSERT_TRUE(ok_);
  song_at(library() / "Album" / "01 Song.flac");
  const fs::path from = inbox() / "s.flac";
  const auto id = song_at(from);
  identify(id, "rec", "Song", "Band", "Album", 1);
  const std::string bytes = read_file(from);
  const auto removed = add_track("removed");
  ASSERT_TRUE(store().db().execute("DELETE FROM tracks WHERE id = ?1", removed));
  FilingOptions options;
  options.write_files = false;
  auto r = apply_duplicate_choice(store(), std::vector<std::int64_t>{removed, id}, both(), options,
                                  DuplicateChoice::keep_both);
  ASSERT_TRUE(r) << r.error().chain();
  using Done = std::pair<std::int64_t, fs::path>;
  using Failed = std::pair<std::int64_t, std::string>;
  EXPECT_EQ(r->failed, (std::vector<Failed>{{removed, "no such song"}}));
  EXPECT_EQ(r->done, (std::vector<Done>{{id, library() / "Album" / "01 Song (2).flac"}}));
  // Nothing written into the file with writing off.
  EXPECT_EQ(read_file(library() / "Album" / "01 Song (2).flac"), bytes);
  EXPECT_EQ(count("SELECT count(*) FROM upload_queue"), 1);
}

// ---- killed between any two steps, then replayed at the next start

int g_kill_after = 0;
int g_steps_seen = 0;
void kill_at_step(detail::MoveStep) {
  if (++g_steps_seen == g_kill_after) ::raise(SIGKILL);
}
int g_steps_counted = 0;
void count_steps(detail::MoveStep) { ++g_steps_counted; }

std::vector<fs::path> files_below(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(it->path());
  }
  return out;
}

class KilledFiling : public ::testing::Test {
 protected:
  KilledFiling() {
    folders::set_protected_folders({});
    const fs::path wav = dir_.path() / "tone.wav";
    ok_ = meta::testing::run("sox -n -r 44100 -c 1 -b 16 " + wav.string() + " synth 1 sine 440") &&
          meta::testing::run("flac --silent -o " + (dir_.path() / "tone.flac").string() + " " + wav.string());
  }
  ~KilledFiling() override { detail::set_move_step_hook(nullptr); }

  enum class Job { file, park, refile };

  struct Run {
    fs::path root, db, src;
    LibraryFolders folders;
    std::int64_t track = 0;
  };

  Run lay_out(const std::string& name, Job job) {
    Run r;
    r.root = dir_.path() / name;
    r.db = r.root / "library.db";
    r.folders = {r.root / "Library", r.root / "Inbox"};
    r.src = job == Job::refile ? r.folders.library / "Old" / "x.flac" : r.folders.inbox / "A" / "x.flac";
    fs::create_directories(r.src.parent_path());
    fs::create_directories(r.folders.library);
    fs::create_directories(r.folders.inbox);
    fs::copy_file(dir_.path() / "tone.flac", r.src);
    auto store = Store::open(r.db);
    EXPECT_TRUE(store) << store.error().chain();
    if (!store) return r;
    const auto st = file_stat(r.src).value();
    EXPECT_TRUE(store->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, ?2, ?3, 'tagged')",
                                    r.src.string(), static_cast<std::int64_t>(st.size), st.mtime));
    r.track = store->db().last_insert_rowid();
    TrackIdentity t;
    t.mb_recording_id = "rec";
    t.title = "Song";
    t.artist = "Band";
    t.album = "Album";
    t.track_no = 1;
    EXPECT_TRUE(store->set_identity(r.track, t));
    return r;
  }

  static bool run_job(Job job, const Run& r) {
    auto store = Store::open(r.db);
    if (!store) return false;
    switch (job) {
      case Job::file: {
        auto report = file_into_library(*store, std::vector<std::int64_t>{r.track}, r.folders, {});
        return report && report->filed.size() == 1;
      }
      case Job::park: return park_duplicate(*store, r.track, r.src, "copy", r.folders).has_value();
      case Job::refile: return std::holds_alternative<Moved>(refile(*store, r.track, r.src, r.folders));
    }
    return false;
  }

  // The number of steps of a whole run.
  void kill_at_every_step(Job job, const fs::path& done_at) {
    ASSERT_TRUE(ok_);
    const std::string song = read_file(dir_.path() / "tone.flac");
    g_steps_counted = 0;
    detail::set_move_step_hook(count_steps);
    ASSERT_TRUE(run_job(job, lay_out("count", job)));
    detail::set_move_step_hook(nullptr);
    const int steps = g_steps_counted;
    ASSERT_GE(steps, 4);

    for (int kill_after = 1; kill_after <= steps + 1; ++kill_after) {
      SCOPED_TRACE("killed after step " + std::to_string(kill_after) + " of " + std::to_string(steps));
      const Run r = lay_out("run" + std::to_string(kill_after), job);
      const pid_t child = ::fork();
      if (child == 0) {
        g_kill_after = kill_after;
        g_steps_seen = 0;
        detail::set_move_step_hook(kill_at_step);
        ::_exit(run_job(job, r) ? 0 : 3);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;
      EXPECT_EQ(killed, kill_after <= steps);

      auto store = Store::open(r.db);
      ASSERT_TRUE(store);
      const auto replayed = replay_moves(*store, [](std::chrono::milliseconds) {});
      EXPECT_TRUE(replayed) << replayed.error().chain();
      EXPECT_EQ(store->file_ops().value_or(std::vector<core::store::FileOp>{{}}).size(), 0u);

      std::vector<fs::path> copies;
      for (const auto& f : files_below(r.root)) {
        if (f.extension() != ".flac") continue;
        // A working copy never passes for a song.
        if (has_temp_marker(f.filename().string())) continue;
        copies.push_back(f);
      }
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(store->track_path(r.track).value_or(""), copies[0].string());
      EXPECT_TRUE(copies[0] == r.src || copies[0] == r.root / done_at) << copies[0];
      if (job == Job::park) {
        EXPECT_EQ(read_file(copies[0]), song);  // filing writes names into its copy; parking moves bytes
      }
      if (!killed) {
        EXPECT_EQ(copies[0], r.root / done_at);
      }
      // The scan never takes a working copy for a song.
      const std::vector<std::string> roots{r.folders.library.string(), r.folders.inbox.string()};
      ASSERT_TRUE(core::store::scan_library(*store, roots));
      EXPECT_EQ(store->db().query_one<std::int64_t>("SELECT count(*) FROM tracks WHERE path LIKE '%tolvar-tmp%'").value_or(-1), 0);
    }
  }

  ::tolvar::testing::TempDir dir_;
  bool ok_ = false;
};

TEST_F(KilledFiling, Filing) { kill_at_every_step(Job::file, fs::path("Library") / "Album" / "01 Song.flac"); }
TEST_F(KilledFiling, Parking) { kill_at_every_step(Job::park, fs::path("Inbox") / "Duplicates" / "A" / "x.flac"); }
TEST_F(KilledFiling, Refiling) { kill_at_every_step(Job::refile, fs::path("Library") / "Album" / "01 Song.flac"); }

}  // namespace
}  // namespace tolvar::meta::organize
