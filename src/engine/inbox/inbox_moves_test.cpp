#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/paths.h"
#include "base/testing/files.h"
#include "core/folders/folder_state.h"
#include "core/folders/guarded_ops.h"
#include "core/store/schema.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "engine/events.h"
#include "engine/inbox/listing.h"
#include "engine/inbox/moves.h"
#include "engine/inbox/page.h"
#include "engine/inbox/save_and_file.h"
#include "engine/job_queue.h"
#include "engine/worker_events.h"
#include "meta/testing/audio_fixtures.h"

namespace tolvar::engine::inbox {
namespace {

namespace fs = std::filesystem;
namespace folders = core::folders;
using test_support::write_file;
using Kind = InboxActionOutcome::Kind;

class InboxMoves : public tolvar::testing::StoreTest {
 protected:
  InboxMoves() {
    folders::set_protected_folders({});
    detail::reset_queue_state_for_test();
    detail::clear_event_sink_for_test();
    events_ = std::make_shared<EventChannel>();
    set_event_sink(events_);
    fs::create_directories(inbox());
    fs::create_directories(library());
    const fs::path wav = dir().path() / "tone.wav";
    ok_ = meta::testing::run("sox -n -r 44100 -c 1 -b 16 " + wav.string() + " synth 1.5 sine 440") &&
          meta::testing::run("flac --silent -o " + (dir().path() / "tone.flac").string() + " " + wav.string());
    state_ = std::make_shared<InboxState>();
    state_->db_path = (dir().path() / "library.db").string();
    state_->inbox_dir = inbox().string();
    state_->library_dir = library().string();
    state_->paths_resolved = true;
  }
  ~InboxMoves() override {
    detail::clear_event_sink_for_test();
    detail::reset_queue_state_for_test();
    folders::detail::reset_folder_state_for_tests();
  }
  fs::path inbox() const { return dir().path() / "Inbox"; }
  fs::path library() const { return dir().path() / "Library"; }

  std::int64_t song_at(const fs::path& path, const std::string& status = "tagged") {
    fs::create_directories(path.parent_path());
    fs::copy_file(dir().path() / "tone.flac", path, fs::copy_options::overwrite_existing);
    return add_track(path.string(), status, static_cast<std::int64_t>(fs::file_size(path)), 1);
  }
  void identify(std::int64_t id, const std::string& recording, const std::string& title, std::int64_t no) {
    core::store::TrackIdentity t;
    t.mb_recording_id = recording;
    t.title = title;
    t.artist = "Band";
    t.album = "Album";
    t.album_artist = "Band";
    t.track_no = no;
    ASSERT_TRUE(store().set_identity(id, t));
  }
  void relist() {
    std::lock_guard lock(state_->lock);
    ASSERT_TRUE(list_inbox_tracks(*state_));
  }
  // The page row of the file, after a fresh build.
  std::int64_t row_of(const std::string& rel) {
    const auto page = build_inbox_page(state_, 0, "", -1);
    for (const auto& r : page.rows)
      if (r.file == rel) return r.idx;
    ADD_FAILURE() << rel << " isn't on the page";
    return -1;
  }
  // The next Inbox event; a generous bound, never a timing check.
  std::optional<EngineEvent> next_inbox_event() {
    for (;;) {
      auto e = events_->recv_for(std::chrono::seconds(30));
      if (!e) return std::nullopt;
      if (e->get<EngineEvent::InboxEnded>() || e->get<EngineEvent::InboxReturnEnded>()) return e;
    }
  }
  std::string path_of(std::int64_t id) { return store().track_path(id).value_or("?"); }

  bool ok_ = false;
  std::shared_ptr<EventChannel> events_;
  std::shared_ptr<InboxState> state_;
};

TEST_F(InboxMoves, WhyAMoveDoesntStart) {
  struct Case {
    const char* what;
    std::function<void()> set;
    std::vector<std::int64_t> ids;
    std::uint64_t todo;
    InboxActionOutcome outcome;
  };
  const std::string unknown =
      "Tolvar doesn't know your Inbox and Library folders yet. Check them in Settings, then try again.";
  const std::vector<Case> cases = {
      {"no songs", [] {}, {}, 0, InboxActionOutcome::nothing()},
      {"no Library folder", [this] { state_->library_dir.reset(); }, {1}, 0, InboxActionOutcome::refused(unknown)},
      {"no library", [this] { state_->db_path.reset(); }, {1}, 0, InboxActionOutcome::refused(unknown)},
      {"a move runs", [this] { state_->move_running = true; }, {1}, 0,
       InboxActionOutcome::refused("A move is already running. Try again when it ends.")},
      {"hands off", [this] { folders::set_hands_off(true, dir().path()); }, {1}, 0,
       InboxActionOutcome::refused("Tolvar can't move your files on this device right now.")},
      {"folders moving", [] { folders::set_place_move_running(true); }, {1}, 0,
       InboxActionOutcome::refused("Your music folders are being moved. Try again once that's done.")},
      {"a scan runs", [] { set_scan_running(true); }, {1}, 0,
       InboxActionOutcome::refused("A scan is running. Try again when it ends.")},
      {"two things to do", [] {}, {1}, 2, InboxActionOutcome::confirm("2 things still to do. Move anyway?", 2)},
      {"one thing to do", [] {}, {1}, 1, InboxActionOutcome::confirm("1 thing still to do. Move anyway?", 1)},
  };
  for (const auto& c : cases) {
    state_->db_path = (dir().path() / "library.db").string();
    state_->library_dir = library().string();
    state_->move_running = false;
    folders::set_hands_off(false, dir().path());
    folders::set_place_move_running(false);
    set_scan_running(false);
    c.set();
    EXPECT_EQ(move_to_library(state_, c.ids, "\u201cX\u201d", c.todo), c.outcome) << c.what;
    EXPECT_EQ(file_moves_under_way(), 0u) << c.what;
  }
  set_scan_running(false);
  folders::set_place_move_running(false);
}

TEST_F(InboxMoves, AnAlbumMovesIntoTheLibrary) {
  ASSERT_TRUE(ok_);
  const auto one = song_at(inbox() / "Rip" / "a.flac");
  const auto two = song_at(inbox() / "Rip" / "b.flac");
  identify(one, "rec-1", "One", 1);
  identify(two, "rec-2", "Two", 2);
  relist();
  meta::todo::SnapshotAlbum album{"k", "Album", "Band", {}};
  for (auto id : {one, two}) {
    meta::todo::SnapshotTrack t;
    t.id = id;
    album.tracks.push_back(t);
  }
  state_->grouped_albums = {album};
  state_->todo_counts["k"] = 1;
  build_inbox_page(state_, 0, "", -1);
  EXPECT_EQ(move_ready_to_library(state_), InboxActionOutcome::nothing());  // one thing still to do
  EXPECT_EQ(move_album_to_library(state_, "k", false).kind, Kind::confirm);
  EXPECT_EQ(move_album_to_library(state_, "missing", true), InboxActionOutcome::nothing());
  pick_inbox_song(state_, one, true);

  EXPECT_EQ(move_album_to_library(state_, "k", true),
            InboxActionOutcome::started("Moving \u201cAlbum\u201d to your Library…"));
  auto e = next_inbox_event();
  ASSERT_TRUE(e);
  const auto* ended = e->get<EngineEvent::InboxEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->action, EngineEvent::InboxEnded::Action::move);
  EXPECT_FALSE(ended->failed);
  EXPECT_EQ(ended->text, "Moved 2 songs of \u201cAlbum\u201d to your Library.");
  EXPECT_TRUE(base::path_inside(path_of(one), library())) << path_of(one);
  EXPECT_TRUE(fs::exists(path_of(one)));
  EXPECT_TRUE(fs::exists(path_of(two)));
  EXPECT_FALSE(fs::exists(inbox() / "Rip" / "a.flac"));
  EXPECT_EQ(file_moves_under_way(), 0u);
  {
    std::lock_guard lock(state_->lock);
    EXPECT_FALSE(state_->move_running);
    EXPECT_TRUE(state_->picked_songs.empty());
  }
  // The listing shows them among the songs that left.
  relist();
  const auto page = build_inbox_page(state_, 0, "", -1);
  ASSERT_EQ(page.albums.size(), 1u);
  EXPECT_EQ(page.albums[0].key, "~moved");
  EXPECT_EQ(page.albums[0].songs.size(), 2u);
}

TEST_F(InboxMoves, RowDetails) {
  ASSERT_TRUE(ok_);
  const auto waiting = song_at(inbox() / "w.flac", "embedded");
  ASSERT_TRUE(store().db().execute_batch(core::store::kLookupRetrySchema));
  ASSERT_TRUE(store().db().execute("INSERT INTO lookup_retry (track_id, tries, next_try, what) VALUES (?1, 1, 0, 'no-acoustid-key')", waiting));
  const auto broken = song_at(inbox() / "e.flac", "error");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET error = 'read: Unexpected EOF' WHERE id = ?1", broken));
  const auto odd = song_at(inbox() / "o.flac", "error");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET error = 'bad header\r\nmore' WHERE id = ?1", odd));
  const auto parked = song_at(inbox() / "Duplicates" / "d.flac");
  const auto ready = song_at(inbox() / "r.flac");
  identify(ready, "rec-r", "R", 1);
  relist();

  auto d = inbox_row_detail(state_, row_of("w.flac"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->status, "Waiting for AcoustID — no key on this device");
  EXPECT_FALSE(d->dupes);
  d = inbox_row_detail(state_, row_of("e.flac"));
  EXPECT_EQ(d->error_body,
            "The file ends early, so it may be a broken rip. It stays in the Inbox until you remove it.");
  EXPECT_EQ(d->can_act, true);
  d = inbox_row_detail(state_, row_of("o.flac"));
  EXPECT_EQ(d->error_body, "Tolvar couldn't read this file (bad header). It stays in the Inbox until you remove it.");
  d = inbox_row_detail(state_, row_of("Duplicates/d.flac"));
  ASSERT_TRUE(d && d->dupes);
  ASSERT_EQ(d->dupes->size(), 1u);
  EXPECT_EQ((*d->dupes)[0].label, "New · Duplicates/d.flac");
  EXPECT_TRUE((*d->dupes)[0].meta.starts_with("FLAC · ")) << (*d->dupes)[0].meta;
  EXPECT_FALSE(d->can_swap);
  EXPECT_EQ(d->can_act, true);
  d = inbox_row_detail(state_, row_of("r.flac"));
  EXPECT_FALSE(d->dupes);
  EXPECT_FALSE(d->can_act);
  EXPECT_FALSE(inbox_row_detail(state_, 999));
  EXPECT_EQ(unreadable_text(""), "Tolvar couldn't read this file. It stays in the Inbox until you remove it.");
  (void)parked;
}

TEST_F(InboxMoves, RecyclingWithoutARecycleBinKeepsTheFileAndTheSong) {
  ASSERT_TRUE(ok_);
  const auto parked = song_at(inbox() / "Duplicates" / "d.flac");
  relist();
  EXPECT_EQ(resolve_duplicate(state_, row_of("Duplicates/d.flac"), 7),
            InboxActionOutcome::started("Sending it to the Recycle Bin…"));
  auto e = next_inbox_event();
  ASSERT_TRUE(e);
  const auto* ended = e->get<EngineEvent::InboxEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->action, EngineEvent::InboxEnded::Action::duplicate);
  EXPECT_TRUE(ended->text.starts_with("Couldn't do that: ")) << ended->text;
  EXPECT_NE(ended->text.find("no Recycle Bin here for"), std::string::npos) << ended->text;
  EXPECT_TRUE(fs::exists(inbox() / "Duplicates" / "d.flac"));
  EXPECT_EQ(path_of(parked), (inbox() / "Duplicates" / "d.flac").string());
  EXPECT_EQ(file_moves_under_way(), 0u);
  // Only parked rows, and not while a scan runs.
  EXPECT_EQ(resolve_duplicate(state_, 999, 0), InboxActionOutcome::nothing());
  set_scan_running(true);
  EXPECT_EQ(resolve_duplicate(state_, row_of("Duplicates/d.flac"), 0),
            InboxActionOutcome::refused("A scan is running. Try again when it ends."));
  set_scan_running(false);
}

TEST_F(InboxMoves, KeepBothAndSwapSettleADuplicate) {
  ASSERT_TRUE(ok_);
  const auto filed = song_at(library() / "Band" / "Album" / "01 One.flac");
  identify(filed, "rec-1", "One", 1);
  const auto parked = song_at(inbox() / "Duplicates" / "one.flac");
  identify(parked, "rec-1", "One", 1);
  relist();
  auto d = inbox_row_detail(state_, row_of("Duplicates/one.flac"));
  ASSERT_TRUE(d && d->dupes);
  ASSERT_EQ(d->dupes->size(), 2u);
  EXPECT_EQ((*d->dupes)[1].label, "In library · Band/Album/01 One.flac");
  EXPECT_TRUE((*d->dupes)[1].kept);
  EXPECT_TRUE(d->can_swap);

  EXPECT_EQ(resolve_duplicate(state_, row_of("Duplicates/one.flac"), 1), InboxActionOutcome::started("Swapping…"));
  auto e = next_inbox_event();
  ASSERT_TRUE(e);
  const std::string swapped = e->get<EngineEvent::InboxEnded>()->text;
  EXPECT_TRUE(swapped.starts_with("Swapped: this copy is now Library/")) << swapped;
  EXPECT_NE(swapped.find("; the old one waits in Inbox/Duplicates/"), std::string::npos) << swapped;
  EXPECT_TRUE(base::path_inside(path_of(parked), library()));
  EXPECT_TRUE(fs::exists(path_of(parked)));

  // The old copy now waits in the Inbox: keep both files it beside.
  relist();
  std::string rel;
  for (const auto& r : state_->rows)
    if (r.state == RowState::dupe) rel = r.rel;
  ASSERT_FALSE(rel.empty());
  EXPECT_EQ(resolve_duplicate(state_, row_of(rel), 0),
            InboxActionOutcome::started("Filing it beside the library copy…"));
  e = next_inbox_event();
  ASSERT_TRUE(e);
  const std::string kept = e->get<EngineEvent::InboxEnded>()->text;
  EXPECT_TRUE(kept.starts_with("Kept both: filed as Library/")) << kept;
  EXPECT_TRUE(fs::exists(path_of(filed)));
  EXPECT_TRUE(base::path_inside(path_of(filed), library()));
  EXPECT_NE(path_of(filed), path_of(parked));
}

TEST_F(InboxMoves, ReturnSentences) {
  struct Case {
    std::string label;
    ReturnOutcome outcome;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"Songs", {{}, 0, 0}, true, "Songs\u2019 files are already in your Inbox."},
      {"Blue", {{}, 4, 4}, true, "Blue\u2019s files moved back to your Inbox."},
      {"Blue", {{"x.mp3: the file isn't there", "y"}, 3, 5}, false,
       "3 of 5 songs came back to your Inbox. x.mp3: the file isn't there. Press Return to Inbox again to move the "
       "rest."},
      {"Blue", {{"z: gone"}, 0, 1}, false, "Nothing moved back to your Inbox. z: gone. Press Return to Inbox to try again."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(return_outcome_text(c.label, c.outcome), std::make_pair(c.ok, c.text)) << c.text;
  }
}

TEST_F(InboxMoves, SongsReturnToTheInbox) {
  ASSERT_TRUE(ok_);
  const auto filed = song_at(library() / "Band" / "Album" / "01 One.flac");
  const auto result = return_to_inbox(*state_->db_path, library().string(), inbox().string(), {filed}, "Album");
  EXPECT_EQ(result, std::make_pair(true, std::string("Album\u2019s files moved back to your Inbox.")));
  EXPECT_EQ(path_of(filed), (inbox() / "Band" / "Album" / "01 One.flac").string());
  EXPECT_TRUE(fs::exists(path_of(filed)));
  auto e = next_inbox_event();
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->get<EngineEvent::InboxReturnEnded>());
  EXPECT_TRUE(e->get<EngineEvent::InboxReturnEnded>()->ok);
  EXPECT_EQ(e->kind(), 49);
  EXPECT_EQ(file_moves_under_way(), 0u);
  relist();
  ASSERT_EQ(state_->rows.size(), 1u);
  EXPECT_EQ(state_->rows[0].rel, "Band/Album/01 One.flac");

  const auto bad = return_to_inbox((dir().path() / "nowhere" / "x.db").string(), library().string(),
                                   inbox().string(), {filed}, "Album");
  EXPECT_FALSE(bad.first);
  EXPECT_TRUE(bad.second.starts_with("Couldn't return Album: ")) << bad.second;
}

TEST_F(InboxMoves, SaveAndFileChecksItsRequest) {
  ASSERT_TRUE(ok_);
  const auto id = song_at(inbox() / "s.flac");
  write_file(inbox() / "loose.flac", "x");
  relist();
  struct Case {
    std::string rel;
    std::string title, artist;
    InboxActionOutcome outcome;
  };
  const auto add = InboxActionOutcome::refused("Add at least a title and an artist.");
  const std::vector<Case> cases = {
      {"loose.flac", "T", "A", InboxActionOutcome::refused("Scan first: this file isn't in the library yet.")},
      {"s.flac", "  ", "A", add},
      {"s.flac", "T", " \t", add},
      {"s.flac", "T", "A", InboxActionOutcome::refused("Needs the library store")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_save_and_file(state_, row_of(c.rel), c.title, c.artist, ""), c.outcome) << c.rel;
  }
  EXPECT_EQ(request_save_and_file(state_, 42, "T", "A", ""), InboxActionOutcome::nothing());
  (void)id;
}

TEST_F(InboxMoves, TheSaveAndFileWatcherReportsOnce) {
  base::FakeClock clock;
  base::ScopedClock use(clock);
  const fs::path old_path = inbox() / "s.flac";
  write_file(old_path, "x");
  const auto id = add_track(old_path.string(), "tagged");
  auto watch = [&](std::uint64_t generation) {
    SaveWatch w;
    w.path = old_path.string();
    w.db_path = (dir().path() / "library.db").string();
    w.music_root = dir().path();
    w.generation = generation;
    w.track_id = id;
    w.sleep = [&](std::chrono::milliseconds d) { clock.advance(d); };
    return w;
  };
  auto sentence = [&]() -> std::optional<std::string> {
    while (auto e = events_->try_recv()) {
      if (const auto* ended = e->get<EngineEvent::InboxEnded>()) return ended->text;
    }
    return std::nullopt;
  };
  const auto now = save_and_file_generation();
  clear_last_save_outcome();

  // Nothing heard for 90 s.
  save_and_file_watch(watch(now));
  EXPECT_EQ(sentence(), "Saved. Filing is taking a while: it shows here once it's in the Library.");
  // Overtaken by a newer request: silent.
  save_and_file_watch(watch(now + 5));
  EXPECT_EQ(sentence(), std::nullopt);
  // The store worker's status line.
  {
    std::mutex lock;
    WorkerEventContext context{std::shared_ptr<std::mutex>(&lock, [](std::mutex*) {}), false, true};
    worker_event(context, EngineEvent::SaveStatus{false, "Saved · not filed: it needs an album"});
  }
  save_and_file_watch(watch(now));
  EXPECT_EQ(sentence(), "Saved, but not filed: it needs an album");
  clear_last_save_outcome();
  // Filed: the path moved into the Library.
  const fs::path filed = library() / "Artist" / "Album" / "01 Song.flac";
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET path = ?2 WHERE id = ?1", id, filed.string()));
  save_and_file_watch(watch(now));
  EXPECT_EQ(sentence(), "Saved and filed to Library/Artist/Album.");
}

}  // namespace
}  // namespace tolvar::engine::inbox
