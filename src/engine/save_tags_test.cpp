#include "engine/save_tags.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/folders/folder_state.h"
#include "core/testing/store_fixture.h"
#include "engine/job_queue.h"
#include "meta/organize/move_journal.h"
#include "meta/services/cache_requests.h"
#include "meta/tags/file_tags.h"
#include "meta/testing/audio_fixtures.h"

namespace tolvar::engine {
namespace {

namespace fs = std::filesystem;
using core::store::TrackIdentity;

const std::string kNoteEnd = ". Written on the next save once it can be (see tolvar.log).";

class SaveTags : public ::tolvar::testing::StoreTest {
 protected:
  void SetUp() override {
    meta::services::apply_server_flags({});
    core::folders::detail::reset_folder_state_for_tests();
    core::folders::set_write_into_files(true);
    const fs::path wav = dir().path() / "tone.wav";
    ok_ = meta::testing::run("sox -n -r 44100 -c 1 -b 16 " + wav.string() + " synth 1 sine 440") &&
          meta::testing::run("flac --silent -o " + (dir().path() / "tone.flac").string() + " " + wav.string()) &&
          meta::testing::run("lame --silent -b 32 " + wav.string() + " " + (dir().path() / "tone.mp3").string());
    ASSERT_TRUE(ok_) << "sox, flac and lame are needed";
    settings::Paths paths;
    paths.library = dir().path() / "Library";
    paths.inbox = dir().path() / "Inbox";
    context_.storage.paths = paths;
    context_.storage.models = dir().path() / "models";
  }
  void TearDown() override { core::folders::detail::reset_folder_state_for_tests(); }

  // A named song whose file lies at `rel` below the temporary folder.
  std::int64_t song(const std::string& rel, const std::string& title, const std::string& kind = "flac") {
    const fs::path path = dir().path() / rel;
    fs::create_directories(path.parent_path());
    fs::copy_file(dir().path() / ("tone." + kind), path, fs::copy_options::overwrite_existing);
    const auto st = meta::organize::file_stat(path).value();
    const auto id = add_track(path.string(), "tagged", static_cast<std::int64_t>(st.size), st.mtime);
    TrackIdentity t;
    t.mb_recording_id = "rec-" + title;
    t.title = title;
    t.artist = "Old Artist";
    t.album = "Old Album";
    t.album_artist = "Old Artist";
    t.track_no = 1;
    EXPECT_TRUE(store().set_identity(id, t));
    // Vectors of the titles are not this test's business.
    EXPECT_TRUE(store().db().execute("UPDATE tracks SET text_dirty = 0"));
    return id;
  }

  meta::tags::FileTags read_back(std::int64_t id) {
    return meta::tags::read_file_tags(text("SELECT path FROM tracks WHERE id = " + std::to_string(id)), false, false);
  }

  WorkerContext context_;
  bool ok_ = false;
};

TEST_F(SaveTags, LibraryFirstThenEachSongFileOnce) {
  const auto a = song("Library/A/a.flac", "One");
  const auto b = song("Library/A/b.mp3", "Two", "mp3");
  const auto c = song("Library/B/c.flac", "Three");
  const auto ver_a = text("SELECT file_ver FROM tracks WHERE id = " + std::to_string(a));

  tags::TagEdit edit;
  edit.tracks = {a, b};
  edit.fields.artist = "New Artist";
  edit.field_sets = {{"album", c, "Other Album"}, {"album", a, "Own Album"}};
  const auto saved = save_tags(store(), context_, edit, true);
  ASSERT_TRUE(saved) << saved.error().chain();
  EXPECT_EQ(saved->suffix, " · wrote 3 files");  // a is written once
  EXPECT_FALSE(saved->failure_note);
  EXPECT_EQ(saved->changes, 4u);

  EXPECT_EQ(read_back(a).artist, "New Artist");
  EXPECT_EQ(read_back(a).album, "Own Album");
  EXPECT_EQ(read_back(b).artist, "New Artist");
  EXPECT_EQ(read_back(c).album, "Other Album");
  EXPECT_EQ(read_back(c).artist, "Old Artist");
  // The library follows the replaced file.
  const fs::path pa = text("SELECT path FROM tracks WHERE id = " + std::to_string(a));
  const auto st = meta::organize::file_stat(pa).value();
  EXPECT_EQ(count("SELECT size FROM tracks WHERE id = " + std::to_string(a)), static_cast<std::int64_t>(st.size));
  EXPECT_NE(text("SELECT file_ver FROM tracks WHERE id = " + std::to_string(a)), ver_a);
  // No working copies are left beside the songs.
  for (const auto& e : fs::recursive_directory_iterator(dir().path() / "Library")) {
    EXPECT_EQ(e.path().filename().string().find("tolvar-tmp"), std::string::npos) << e.path();
  }
}

TEST_F(SaveTags, SuffixesAndFailureNotes) {
  struct Case {
    std::string name;
    bool write_files;
    bool outside;   // the second song lies outside the Library and the Inbox
    bool per_track_only;
    std::string suffix;
    std::string note;  // empty: none
  };
  const std::string outside_reason = " is not under a library root; not writing";
  const std::vector<Case> cases{
      {"library only", false, false, false, "", ""},
      {"two written", true, false, false, " · wrote 2 files", ""},
      {"one refused", true, true, false, " · wrote 1 file", "Saved in Tolvar, but 1 file was not written: "},
      {"per-track values only", true, false, true, " · wrote 0 files", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(n++);
    const auto a = song("Library/" + tag + "/a.flac", "A" + tag);
    const std::string b_rel = (c.outside ? "Elsewhere/" : "Library/") + tag + "/b.mp3";
    const auto b = song(b_rel, "B" + tag, "mp3");
    tags::TagEdit edit;
    if (c.per_track_only) {
      core::store::FieldEdit values;
      values.album = "Per Track";
      edit.per_track = {{a, values}};
    } else {
      edit.tracks = {a, b};
      edit.fields.album = "Saved Album";
    }
    const auto saved = save_tags(store(), context_, edit, c.write_files);
    ASSERT_TRUE(saved) << saved.error().chain();
    EXPECT_EQ(saved->suffix, c.suffix);
    EXPECT_EQ(saved->changes, c.per_track_only ? 1u : 2u);
    if (c.note.empty()) {
      EXPECT_FALSE(saved->failure_note);
    } else {
      ASSERT_TRUE(saved->failure_note);
      EXPECT_EQ(*saved->failure_note, c.note + (dir().path() / b_rel).string() + outside_reason + kNoteEnd);
    }
    // The library holds the edit whatever happened to the files.
    EXPECT_EQ(store().shown_field_value(a, "album").value(), c.per_track_only ? "Per Track" : "Saved Album");
    const auto want = c.write_files && !c.per_track_only ? std::optional<std::string>("Saved Album") : std::nullopt;
    EXPECT_EQ(read_back(a).album, want);
  }
}

TEST_F(SaveTags, ErrorsKeepWhatWasSaved) {
  const auto a = song("Library/a.flac", "One");
  {
    tags::TagEdit edit;
    edit.tracks = {a};
    edit.reverts = {"genre"};
    edit.fields.album = "Never";
    const auto saved = save_tags(store(), context_, edit, true);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "not an editable field: genre");
    EXPECT_EQ(store().shown_field_value(a, "album").value(), "Old Album");
  }
  {
    // A development store has no Library folder: the library changes stay,
    // no file is touched.
    WorkerContext dev;
    dev.storage.models = context_.storage.models;
    tags::TagEdit edit;
    edit.field_sets = {{"album", a, "Dev Album"}};
    const auto saved = save_tags(store(), dev, edit, true);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "no Library folder (dev store)");
    EXPECT_EQ(store().shown_field_value(a, "album").value(), "Dev Album");
    EXPECT_EQ(read_back(a).album, std::nullopt);
  }
}

TEST_F(SaveTags, ShownAgainTagsAndReEmbedding) {
  const auto a = song("Library/a.flac", "One");
  ASSERT_TRUE(store().db().execute("INSERT INTO text_tag (track_id, source, kind, level, name, weight)"
                                   " VALUES (?1, 'Last.fm', 'genre', 'recording', 'rock', 1.0)",
                                   a));
  ASSERT_TRUE(store().db().execute(
      "INSERT INTO tag_hidden (track_id, source, kind, name) VALUES (?1, 'Last.fm', 'genre', 'rock')", a));
  tags::TagEdit edit;
  edit.unhide = {{"Last.fm", "genre", a, "rock"}, {"Last.fm", "genre", a, "jazz"}};
  // The models folder is empty, so the shown-again tag can't be embedded yet.
  auto saved = save_tags(store(), context_, edit, false);
  ASSERT_TRUE(saved) << saved.error().chain();
  EXPECT_EQ(saved->changes, 1u);
  EXPECT_EQ(count("SELECT count(*) FROM tag_hidden"), 0);
  EXPECT_EQ(count("SELECT text_dirty FROM tracks WHERE id = " + std::to_string(a)), 1);
  EXPECT_EQ(saved->suffix.rfind(" · re-embedding failed, will retry: ", 0), 0u) << saved->suffix;
  EXPECT_EQ(saved->re_embedded, 0u);
  // The mark stays for the next start.
  EXPECT_EQ(count("SELECT text_dirty FROM tracks WHERE id = " + std::to_string(a)), 1);
}

TEST_F(SaveTags, ACallerHoldingTheFileLockSavesWithoutWaiting) {
  const auto a = song("Library/a.flac", "One");
  const FileWriteHold hold = hold_file_write_lock();
  tags::TagEdit edit;
  edit.field_sets = {{"year", a, "1999"}, {"track_no", a, "7"}};
  const auto saved = save_tags(store(), context_, edit, true);
  ASSERT_TRUE(saved) << saved.error().chain();
  EXPECT_EQ(saved->suffix, " · wrote 1 file");
  EXPECT_EQ(read_back(a).track, 7u);
  EXPECT_TRUE(file_write_lock_held());
}

}  // namespace
}  // namespace tolvar::engine
