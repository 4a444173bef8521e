// The Inbox page in the real window, under the virtual X server the test is
// started in (xvfb-run). The Inbox is made by the test: two albums (one on
// two discs), an unreadable file, two parked duplicates of Library songs
// and a song that couldn't be identified, all of sox-made sound in a real
// library file. The test uses the page as a person would: the filter, the
// search, an album's detail, moving it, keeping both copies of one
// duplicate and swapping the other; then the engine returns a song and the
// page shows it again.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/log.h"
#include "base/paths.h"
#include "base/testing/files.h"
#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "engine/events.h"
#include "engine/inbox/moves.h"
#include "engine/inbox/page.h"
#include "meta/testing/audio_fixtures.h"
#include "ui/shell/areas.h"
#include "ui/shell/event_channel_slot.h"
#include "ui/shell/page_test_support.h"
#include "ui/shell/ui_run.h"

namespace tolvar::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::page_value;
using testing::wait_for;

std::string click(const AppHandlePtr& app, const std::string& selector) {
  return page_value(app, "(() => { const e = document.querySelector('" + selector +
                             "'); if (!e) return 'missing'; e.click(); return 'clicked'; })()");
}

// Picks by clicking until the page shows what the pick should bring: on a busy
// machine the list may still be redrawing when the first click lands, and that
// click is lost with the element it hit.
std::string click_until(const AppHandlePtr& app, const std::string& selector, const std::string& script,
                        const std::string& want) {
  const auto until = std::chrono::steady_clock::now() + testing::kPatience;
  std::string value;
  while (std::chrono::steady_clock::now() < until) {
    click(app, selector);
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    do {
      value = testing::page_value(app, script);
      if (value.find(want) != std::string::npos) return value;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < settle);
  }
  return value;
}

// "{count}:{files}" of the songs the list shows.
const char* const kSongFiles =
    "(() => { const s = Array.from(document.querySelectorAll('[data-test=\"inbox-song\"]')); "
    "return s.length + ':' + s.map((e) => e.dataset.file).join('|'); })()";

std::string text_of(const std::string& selector) {
  return "(() => Array.from(document.querySelectorAll('" + selector +
         "')).map((e) => e.innerText.trim().replace(/\\s+/g, ' ')).join('|'))()";
}

// Sets a form field as typing would.
std::string type_into(const AppHandlePtr& app, const std::string& selector, const std::string& value,
                      const char* event = "input") {
  return page_value(app, "(() => { const e = document.querySelector('" + selector +
                             "'); if (!e) return 'missing'; e.value = " + nlohmann::json(value).dump() +
                             "; e.dispatchEvent(new Event('" + event + "', {bubbles: true})); return 'typed'; })()");
}

struct Made {
  std::int64_t id = 0;
  fs::path path;
};

class InboxLibrary {
 public:
  explicit InboxLibrary(const fs::path& dir) : dir_(dir), store_(*core::store::Store::open(dir / "library.db")) {
    const fs::path wav = dir / "tone.wav";
    ok_ = meta::testing::run("sox -n -r 44100 -c 1 -b 16 '" + wav.string() + "' synth 1 sine 440") &&
          meta::testing::run("flac --silent -o '" + (dir / "tone.flac").string() + "' '" + wav.string() + "'");
  }
  bool ok() const { return ok_; }

  Made song(const fs::path& path, const std::string& status, std::optional<std::string> recording,
            const std::string& title, const std::string& album, std::int64_t no) {
    fs::create_directories(path.parent_path());
    fs::copy_file(dir_ / "tone.flac", path, fs::copy_options::overwrite_existing);
    (void)store_.db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, ?2, 1, ?3)", path.string(),
                              static_cast<std::int64_t>(fs::file_size(path)), status);
    Made m{store_.db().last_insert_rowid(), path};
    if (recording) {
      core::store::TrackIdentity t;
      t.mb_recording_id = *recording;
      t.title = title;
      t.artist = "Ana Lund";
      t.album = album;
      t.album_artist = "Ana Lund";
      t.track_no = no;
      (void)store_.set_identity(m.id, t);
      (void)store_.db().execute("UPDATE tracks SET status = ?2 WHERE id = ?1", m.id, status);
    }
    return m;
  }
  void fail(std::int64_t id, const std::string& error) {
    (void)store_.db().execute("UPDATE tracks SET error = ?2 WHERE id = ?1", id, error);
  }
  std::string path_of(std::int64_t id) { return store_.track_path(id).value_or("?"); }

 private:
  fs::path dir_;
  core::store::Store store_;
  bool ok_ = false;
};

meta::todo::SnapshotAlbum grouped(const std::string& key, const std::string& title,
                                  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> tracks) {
  meta::todo::SnapshotAlbum album{key, title, "Ana Lund", {}};
  for (auto [id, disc] : tracks) {
    meta::todo::SnapshotTrack t;
    t.id = id;
    t.disc_no = disc;
    album.tracks.push_back(t);
  }
  return album;
}

TEST(InboxWindow, FilterSearchDetailMoveSettleDuplicatesAndReturn) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this under xvfb-run";
  const fs::path dir = fs::temp_directory_path() / ("tolvar-inbox-window-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  const fs::path inbox = dir / "Inbox";
  const fs::path library = dir / "Library";
  fs::create_directories(inbox);
  fs::create_directories(library);
  ::setenv("TOLVAR_DATA", (dir / "data").c_str(), 1);
  base::set_log_path(dir / "data");
  core::folders::set_protected_folders({});

  InboxLibrary lib(dir);
  ASSERT_TRUE(lib.ok()) << "sox and flac make the songs";
  const auto h1 = lib.song(inbox / "Harbour" / "a.flac", "tagged", "rec-h1", "Quay", "Harbour", 1);
  const auto h2 = lib.song(inbox / "Harbour" / "b.flac", "tagged", "rec-h2", "Pier", "Harbour", 2);
  const auto t1 = lib.song(inbox / "Tides" / "CD1" / "1.flac", "tagged", "rec-t1", "Ebb", "Tides", 1);
  const auto t2 = lib.song(inbox / "Tides" / "CD2" / "1.flac", "tagged", "rec-t2", "Flow", "Tides", 1);
  const auto broken = lib.song(inbox / "broken.flac", "error", std::nullopt, "", "", 0);
  lib.fail(broken.id, "decode: Unexpected EOF");
  lib.song(inbox / "mystery.flac", "unidentified", std::nullopt, "", "", 0);
  const auto old_lib = lib.song(library / "Ana Lund" / "Old" / "01 Old.flac", "tagged", "rec-old", "Old", "Old", 1);
  const auto old_new = lib.song(inbox / "Duplicates" / "old.flac", "tagged", "rec-old", "Old", "Old", 1);
  const auto two_lib = lib.song(library / "Ana Lund" / "Old" / "02 Two.flac", "tagged", "rec-two", "Two", "Old", 2);
  const auto two_new = lib.song(inbox / "Duplicates" / "two.flac", "tagged", "rec-two", "Two", "Old", 2);

  auto channel = std::make_shared<engine::EventChannel>();
  engine::set_event_sink(channel);
  store_event_channel(channel);

  ShellInputs inputs;
  inputs.data_folder = dir / "data";
  inputs.inbox_folder = inbox;
  inputs.raise_request = [] { return false; };
  inputs.relaunch_request = [] { return false; };

  std::string albums, unreadable, searched, files, quality, moved, dupes, kept, swapped, saved, returned;
  std::jthread prober;
  auto hook = [&](std::shared_ptr<Areas> areas, AppHandlePtr app) {
    {
      auto& state = *areas->inbox.engine;
      std::lock_guard lock(state.lock);
      state.db_path = (dir / "library.db").string();
      state.inbox_dir = inbox.string();
      state.library_dir = library.string();
      state.paths_resolved = true;
      // The albums as the grouping would find them; it is held off so they stay.
      state.grouping_running = true;
      state.grouped_albums = {grouped("harbour", "Harbour", {{h1.id, {}}, {h2.id, {}}}),
                              grouped("tides", "Tides", {{t1.id, 1}, {t2.id, 2}})};
    }
    areas->inbox.inbox_folder = inbox.string();
    prober = std::jthread([&, areas, app] {
      wait_for(app, "String(document.readyState === 'complete' && !!document.querySelector('nav'))", "true");
      page_value(app, "(() => { location.hash = '#/inbox'; return 'moved'; })()");
      albums = wait_for(app, text_of("[data-test=\"inbox-album\"] strong"), "Duplicates");
      std::fprintf(stderr, "inbox window: albums: %s\n", albums.c_str());

      type_into(app, "[data-test=\"inbox-filter\"]", "3", "change");
      unreadable = wait_for(app, kSongFiles, "1:broken.flac");
      std::fprintf(stderr, "inbox window: unreadable: %s\n", unreadable.c_str());
      type_into(app, "[data-test=\"inbox-filter\"]", "0", "change");
      type_into(app, "[data-test=\"inbox-search\"]", "mystery");
      searched = wait_for(app, kSongFiles, "1:mystery.flac");
      std::fprintf(stderr, "inbox window: searched: %s\n", searched.c_str());

      // The unidentified song: named and filed asks the store worker, which
      // this test doesn't run.
      click(app, "[data-test=\"inbox-song\"]");
      wait_for(app, text_of("[data-test=\"inbox-save-form\"]"), "Save and file");
      type_into(app, "[data-test=\"inbox-save-title\"]", "Mystery");
      type_into(app, "[data-test=\"inbox-save-artist\"]", "Ana Lund");
      click(app, "[data-test=\"inbox-save\"]");
      saved = wait_for(app, text_of("[data-test=\"inbox-message\"]"), "store");
      std::fprintf(stderr, "inbox window: saved: %s\n", saved.c_str());
      type_into(app, "[data-test=\"inbox-search\"]", "");
      wait_for(app, kSongFiles, "0:");

      files = click_until(app, "[data-test=\"inbox-album\"][data-key=\"harbour\"]",
                          text_of("[data-test=\"inbox-album-files\"]"), "2 FLAC");
      std::fprintf(stderr, "inbox window: files: %s\n", files.c_str());
      quality = wait_for(app, text_of("[data-test=\"inbox-album-quality\"]"), "bit");
      std::fprintf(stderr, "inbox window: quality: %s\n", quality.c_str());
      click(app, "[data-test=\"inbox-move\"]");
      moved = wait_for(app, text_of("[data-test=\"inbox-message\"]"), "Moved 2 songs");
      std::fprintf(stderr, "inbox window: moved: %s\n", moved.c_str());

      click_until(app, "[data-test=\"inbox-album\"][data-key=\"~parked\"]",
                  text_of("[data-test=\"inbox-song\"] .file"), "Duplicates/two.flac");
      dupes = click_until(app, "[data-test=\"inbox-song\"][data-file=\"Duplicates/two.flac\"]",
                          text_of("[data-test=\"inbox-dupes\"] li"), "In library");
      std::fprintf(stderr, "inbox window: dupes: %s\n", dupes.c_str());
      click(app, "[data-test=\"inbox-keep-both\"]");
      kept = wait_for(app, text_of("[data-test=\"inbox-message\"]"), "Kept both");
      std::fprintf(stderr, "inbox window: kept: %s\n", kept.c_str());

      wait_for(app, text_of("[data-test=\"inbox-song\"] .file"), "Duplicates/old.flac");
      click_until(app, "[data-test=\"inbox-song\"][data-file=\"Duplicates/old.flac\"]",
                  text_of("[data-test=\"inbox-swap\"]"), "Replace");
      click(app, "[data-test=\"inbox-swap\"]");
      swapped = wait_for(app, text_of("[data-test=\"inbox-message\"]"), "Swapped");
      std::fprintf(stderr, "inbox window: swapped: %s\n", swapped.c_str());

      // The engine sends a filed song back and reads the Inbox again, as the
      // return command does; the "inbox" thread tells the page.
      engine::inbox::return_to_inbox((dir / "library.db").string(), library.string(), inbox.string(), {h1.id},
                                     "Harbour");
      engine::inbox::refresh_inbox(areas->inbox.engine, true);
      areas->inbox.wake();
      // Harbour was opened above, so its songs show as soon as one is back.
      returned = wait_for(app, text_of("[data-test=\"inbox-song\"]"), "Quay");
      std::fprintf(stderr, "inbox window: returned: %s\n", returned.c_str());
      app->request_exit(0);
    });
  };

  const bool made = run(StartState{StartState::Failed{"This test has no running library."}}, std::move(inputs),
                        make_generated_context(), hook);
  prober.join();
  EXPECT_TRUE(made);
  for (const char* title : {"Harbour", "Tides", "Not grouped yet", "Duplicates"}) {
    EXPECT_NE(albums.find(title), std::string::npos) << albums;
  }
  EXPECT_EQ(unreadable, "1:broken.flac");
  EXPECT_EQ(searched, "1:mystery.flac");
  EXPECT_NE(saved.find("Needs the library store"), std::string::npos) << saved;
  EXPECT_NE(files.find(" · 2 FLAC"), std::string::npos) << files;
  EXPECT_NE(quality.find("16-bit / 44.1 kHz"), std::string::npos) << quality;
  EXPECT_NE(moved.find("Moved 2 songs of \u201cHarbour\u201d to your Library."), std::string::npos) << moved;
  EXPECT_TRUE(base::path_inside(lib.path_of(h2.id), library)) << lib.path_of(h2.id);
  EXPECT_TRUE(fs::exists(lib.path_of(h2.id)));
  EXPECT_FALSE(fs::exists(inbox / "Harbour" / "b.flac"));
  EXPECT_NE(dupes.find("In library · Ana Lund/Old/02 Two.flac"), std::string::npos) << dupes;
  EXPECT_NE(kept.find("Kept both: filed as Library/"), std::string::npos) << kept;
  EXPECT_TRUE(base::path_inside(lib.path_of(two_new.id), library));
  EXPECT_TRUE(fs::exists(lib.path_of(two_new.id)));
  EXPECT_TRUE(fs::exists(lib.path_of(two_lib.id)));
  EXPECT_NE(swapped.find("Swapped: this copy is now Library/"), std::string::npos) << swapped;
  EXPECT_TRUE(base::path_inside(lib.path_of(old_new.id), library));
  EXPECT_TRUE(base::path_inside(lib.path_of(old_lib.id), inbox / "Duplicates")) << lib.path_of(old_lib.id);
  EXPECT_TRUE(fs::exists(lib.path_of(old_lib.id)));
  EXPECT_NE(returned.find("Quay"), std::string::npos) << returned;
  EXPECT_TRUE(base::path_inside(lib.path_of(h1.id), inbox)) << lib.path_of(h1.id);
  EXPECT_TRUE(fs::exists(lib.path_of(h1.id)));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tolvar::ui
