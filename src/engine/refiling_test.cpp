#include "engine/refiling.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/folders/folder_state.h"
#include "core/testing/store_fixture.h"
#include "engine/engine_test_support.h"
#include "engine/events.h"
#include "engine/sharing/web_share.h"
#include "meta/organize/move_journal.h"
#include "meta/services/cache_requests.h"
#include "meta/tags/file_tags.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/todo/todo_settings.h"

namespace tolvar::engine {
namespace {

namespace fs = std::filesystem;
using core::store::TrackIdentity;
using sharing::WebShareNudge;

class Refiling : public ::tolvar::testing::StoreTest {
 protected:
  void SetUp() override {
    meta::services::apply_server_flags({});
    core::folders::detail::reset_folder_state_for_tests();
    core::folders::set_protected_folders({});
    core::folders::set_write_into_files(true);
    const fs::path wav = dir().path() / "tone.wav";
    ok_ = meta::testing::run("sox -n -r 44100 -c 1 -b 16 " + wav.string() + " synth 1 sine 440") &&
          meta::testing::run("flac --silent -o " + (dir().path() / "tone.flac").string() + " " + wav.string());
    ASSERT_TRUE(ok_) << "sox and flac are needed";
    fs::create_directories(library());
    fs::create_directories(inbox());
    settings::Paths paths;
    paths.library = library();
    paths.inbox = inbox();
    context_.storage.paths = paths;
    sharing::set_web_share_sender(base::Sender<WebShareNudge>(nudges_));
  }
  void TearDown() override {
    sharing::set_web_share_sender(std::nullopt);
    meta::todo::install_todo_settings_source({});
    core::folders::detail::reset_folder_state_for_tests();
  }

  fs::path library() const { return dir().path() / "Library"; }
  fs::path inbox() const { return dir().path() / "Inbox"; }

  std::int64_t song(const fs::path& path, const std::string& title, const std::string& album, std::int64_t number) {
    fs::create_directories(path.parent_path());
    fs::copy_file(dir().path() / "tone.flac", path, fs::copy_options::overwrite_existing);
    const auto st = meta::organize::file_stat(path).value();
    const auto id = add_track(path.string(), "tagged", static_cast<std::int64_t>(st.size), st.mtime);
    TrackIdentity t;
    t.mb_recording_id = "rec-" + title;
    t.title = title;
    t.artist = "Band";
    t.album = album;
    t.album_artist = "Band";
    t.track_no = number;
    EXPECT_TRUE(store().set_identity(id, t));
    return id;
  }
  std::string path_of(std::int64_t id) { return store().track_path(id).value_or("?"); }
  std::vector<WebShareNudge> nudges() {
    std::vector<WebShareNudge> out;
    while (auto n = nudges_->try_recv()) out.push_back(*n);
    return out;
  }

  WorkerContext context_;
  std::shared_ptr<base::Channel<WebShareNudge>> nudges_ = std::make_shared<base::Channel<WebShareNudge>>();
  bool ok_ = false;
};

TEST_F(Refiling, AMergeMovesTheSongsAndKeepsACopyAlreadyThere) {
  const auto a = song(library() / "Old" / "a.flac", "One", "Old", 1);
  const auto b = song(library() / "Old" / "b.flac", "Two", "Old", 2);
  const auto c = song(library() / "Old" / "c.flac", "Three", "Old", 3);
  // The third song is filed in the merged album already.
  song(library() / "New" / "03 Three.flac", "Three", "New", 3);
  const std::vector<std::int64_t> ids{a, b, c};
  ASSERT_TRUE(store().merge_albums(ids, "New", std::nullopt, std::nullopt));

  auto text = refile_album_tracks(store(), context_, ids, "merge");
  ASSERT_TRUE(text) << text.error().chain();
  EXPECT_EQ(*text, " · 2 files moved · 1 song already in that album (kept as duplicates)");
  EXPECT_EQ(path_of(a), (library() / "New" / "01 One.flac").string());
  EXPECT_EQ(path_of(b), (library() / "New" / "02 Two.flac").string());
  EXPECT_EQ(path_of(c), (library() / "Old" / "c.flac").string());
  // The new album name went into the moved files first.
  EXPECT_EQ(meta::tags::read_file_tags(path_of(a), false, false).album, "New");

  // Nothing left out of place: a rename that moves nothing says nothing.
  text = refile_album_tracks(store(), context_, std::vector<std::int64_t>{a, b}, "rename");
  ASSERT_TRUE(text) << text.error().chain();
  EXPECT_EQ(*text, "");
}

TEST_F(Refiling, UnwrittenFilesUnknownSongsAndTheDevStore) {
  // Outside the Library: neither written nor moved.
  const auto outside = song(dir().path() / "Elsewhere" / "x.flac", "Four", "Old", 4);
  auto text = refile_album_tracks(store(), context_, std::vector<std::int64_t>{outside}, "unmerge");
  ASSERT_TRUE(text) << text.error().chain();
  EXPECT_EQ(*text, " · 1 files not written");

  // A song without a row ends the call; the one before it is handled.
  const auto a = song(library() / "Old" / "a.flac", "One", "Old", 1);
  text = refile_album_tracks(store(), context_, std::vector<std::int64_t>{a, 999}, "merge");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "track 999 has no row");
  EXPECT_EQ(path_of(a), (library() / "Old" / "01 One.flac").string());

  WorkerContext dev;
  EXPECT_EQ(refile_album_tracks(store(), dev, std::vector<std::int64_t>{a}, "merge").value(), "");
  EXPECT_EQ(file_saved_tracks(store(), dev, {a}), " · not filed: this store has no Library folder");
  EXPECT_TRUE(nudges().empty());
}

TEST_F(Refiling, SavedSongsAreFiledWithNotesForEachOutcome) {
  // Filed two folder levels down: the album's second disc.
  const auto disc2 = song(inbox() / "d.flac", "Deep", "Album", 1);
  const std::vector<std::pair<std::string, std::string>> disc_tags{{"discnumber", "2/2"}};
  ASSERT_TRUE(store().put_mutant_tags(disc2, disc_tags));
  const auto in_library = song(library() / "Album" / "05 Kept.flac", "Kept", "Album", 5);
  // Only a song outside the Inbox: filing says nothing and nudges nobody.
  EXPECT_EQ(file_saved_tracks(store(), context_, {in_library}), "");
  EXPECT_TRUE(nudges().empty());

  EXPECT_EQ(file_saved_tracks(store(), context_, {disc2, in_library}), " · filed to Album/Disc 2");
  EXPECT_EQ(path_of(disc2), (library() / "Album" / "Disc 2" / "01 Deep.flac").string());
  EXPECT_EQ(nudges(), (std::vector<WebShareNudge>{{sharing::kAlbumsChanged, 0}}));

  // The same song again in the Inbox: left there while duplicates are the
  // user's to settle, parked in Inbox/Duplicates when they're automatic.
  const auto twin = song(inbox() / "k.flac", "Kept", "Album", 5);
  const auto nameless = add_track((inbox() / "n.flac").string(), "tagged");
  EXPECT_EQ(file_saved_tracks(store(), context_, {twin, nameless}),
            " · not filed: it needs a title and an artist · not filed: already in your Library: left in the Inbox");
  meta::todo::install_todo_settings_source([] {
    meta::todo::TodoSettings s;
    s.rules[static_cast<std::size_t>(meta::todo::IssueKind::duplicates)] = 0;
    return s;
  });
  EXPECT_EQ(file_saved_tracks(store(), context_, {twin}), " · already in your Library: moved to Inbox/Duplicates");
  EXPECT_EQ(path_of(twin), (inbox() / "Duplicates" / "k.flac").string());
  EXPECT_TRUE(nudges().empty());
}

class SaveAndFileJob : public testing_support::EngineFixture {};

TEST_F(SaveAndFileJob, TheStatusEndsWithTheFilingNotesUnlessFilesWerentWritten) {
  const fs::path wav = dir_ / "tone.wav";
  ASSERT_TRUE(meta::testing::run("sox -n -r 44100 -c 1 -b 16 " + wav.string() + " synth 1 sine 440") &&
              meta::testing::run("flac --silent -o " + (dir_ / "tone.flac").string() + " " + wav.string()));
  core::folders::set_protected_folders({});
  core::folders::set_write_into_files(true);
  meta::services::apply_server_flags({});
  settings::Paths paths;
  paths.library = dir_ / "Library";
  paths.inbox = dir_ / "Inbox";
  storage_.paths = paths;
  auto store = core::store::Store::open(storage_.db);
  ASSERT_TRUE(store) << store.error().chain();
  auto song = [&](const fs::path& path, const std::string& title) {
    fs::create_directories(path.parent_path());
    fs::copy_file(dir_ / "tone.flac", path);
    const auto st = meta::organize::file_stat(path).value();
    EXPECT_TRUE(store->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, ?2, ?3, 'tagged')",
                                    path.string(), static_cast<std::int64_t>(st.size), st.mtime));
    const auto id = store->db().last_insert_rowid();
    TrackIdentity t;
    t.mb_recording_id = "rec-" + title;
    t.title = title;
    t.artist = "Band";
    t.album = "Album";
    t.track_no = 1;
    EXPECT_TRUE(store->set_identity(id, t));
    return id;
  };
  const auto filed = song(paths.inbox / "a.flac", "One");
  const auto outside = song(dir_ / "Elsewhere" / "b.flac", "Two");

  Engine engine = engine_start("9.9.9", storage_);
  ASSERT_TRUE(next_event().get<EngineEvent::Galaxy>());
  tags::TagEdit edit;
  edit.tracks = {filed};
  edit.fields.album = "Filed";
  send_job(Job::SaveAndFile{edit, true});
  edit.tracks = {outside};
  send_job(Job::SaveAndFile{edit, true});

  std::vector<std::pair<bool, std::string>> statuses;
  while (statuses.size() < 2) {
    auto e = next_event();
    if (auto* s = e.get<EngineEvent::SaveStatus>()) statuses.emplace_back(s->failed, s->text);
    if (e.get<EngineEvent::Error>()) break;
  }
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], (std::pair<bool, std::string>{
                             false, "Saved 1 change on 1 track · 0 re-embedded · wrote 1 file · filed to Filed"}));
  EXPECT_EQ(store->track_path(filed).value(), (paths.library / "Filed" / "01 One.flac").string());
  // Files not written: the note is the status and nothing is filed.
  EXPECT_TRUE(statuses[1].first);
  EXPECT_TRUE(statuses[1].second.starts_with("Saved in Tolvar, but 1 file was not written: ")) << statuses[1].second;
  EXPECT_EQ(store->track_path(outside).value(), (dir_ / "Elsewhere" / "b.flac").string());
  engine_stop(engine);
  core::folders::detail::reset_folder_state_for_tests();
}

TEST(WebShareHooks, EachHookSendsItsPairAndTheLinkCodeIsClearedFirst) {
  auto events = std::make_shared<EventChannel>();
  set_event_sink(events);
  // No worker: the nudges go nowhere, quietly.
  sharing::nudge_web_share(3);

  auto channel = std::make_shared<base::Channel<WebShareNudge>>();
  sharing::set_web_share_sender(base::Sender<WebShareNudge>(channel));
  sharing::web_link_code_hook();
  sharing::web_avatar_hook();
  sharing::web_account_hook();
  sharing::web_push_soon_hook();
  sharing::web_share_switches_hook(1, 2);
  sharing::set_web_share_sender(std::nullopt);
  sharing::web_avatar_hook();

  std::vector<WebShareNudge> got;
  while (auto n = channel->try_recv()) got.push_back(*n);
  EXPECT_EQ(got, (std::vector<WebShareNudge>{{6, 0}, {5, 0}, {8, 0}, {3, 0}, {1, 2}}));
  // Emptying the slot dropped the last sender: the worker's channel closed.
  EXPECT_FALSE(channel->recv().has_value());

  const auto event = events->try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind(), 52);
  ASSERT_TRUE(event->get<EngineEvent::WebShare>());
  EXPECT_EQ(event->get<EngineEvent::WebShare>()->code, std::nullopt);
  detail::clear_event_sink_for_test();
}

}  // namespace
}  // namespace tolvar::engine
