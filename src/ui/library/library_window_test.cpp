// The Library page in the real window, under the virtual X server the test
// is started in (xvfb-run). The program starts as it does with a library:
// the engine opens a library file of five sox-made songs and charts it, the
// shelf follows the chart's song list, and the test uses the page as a
// person would: opens an album, picks a song, renames the album and undoes
// it, and removes the picked song from the list.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/log.h"
#include "core/store/store.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "engine/jobs.h"
#include "engine/settings/places.h"
#include "engine/store_jobs.h"
#include "meta/testing/audio_fixtures.h"
#include "ui/shell/areas.h"
#include "ui/shell/event_channel_slot.h"
#include "ui/shell/page_test_support.h"
#include "ui/shell/ui_run.h"

namespace tolvar::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kPatience;
using testing::page_value;
using testing::wait_for;

std::string click(const AppHandlePtr& app, const std::string& selector, int index = 0) {
  return page_value(app, "(() => { const e = document.querySelectorAll('" + selector + "')[" + std::to_string(index) +
                             "]; if (!e) return 'missing'; e.click(); return 'clicked'; })()");
}

std::string text_of(const std::string& selector) {
  return "(() => Array.from(document.querySelectorAll('" + selector +
         "')).map((e) => e.innerText.trim()).join('|'))()";
}

// Types into an input as a person would: the value, then its input event.
std::string type_into(const AppHandlePtr& app, const std::string& selector, const std::string& text) {
  return page_value(app, "(() => { const e = document.querySelector('" + selector +
                             "'); if (!e) return 'missing'; e.value = " + nlohmann::json(text).dump() +
                             "; e.dispatchEvent(new Event('input', { bubbles: true })); return 'typed'; })()");
}

struct Song {
  const char* title;
  const char* artist;
  const char* album;
  int track_no;
};

TEST(LibraryWindow, OpenPickRenameUndoAndRemove) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this under xvfb-run";
  const fs::path dir = fs::temp_directory_path() / ("tolvar-library-window-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "music");
  ::setenv("TOLVAR_DATA", (dir / "data").c_str(), 1);
  ::setenv("TOLVAR_DB", (dir / "library.db").c_str(), 1);
  base::set_log_path(dir / "data");

  // The library file, with real audio files beside it.
  const std::vector<Song> songs = {{"Morning Tide", "Ana Lund", "Harbour Lights", 1},
                                   {"Second Light", "Ana Lund", "Harbour Lights", 2},
                                   {"Third Road", "Ana Lund", "Harbour Lights", 3},
                                   {"Empty Hall", "Bo Berg", "Quiet Rooms", 1},
                                   {"Last Door", "Bo Berg", "Quiet Rooms", 2}};
  std::vector<std::int64_t> ids;
  {
    auto store = core::store::Store::open(dir / "library.db");
    ASSERT_TRUE(store) << store.error().chain();
    for (const auto& s : songs) {
      const fs::path file = dir / "music" / s.album / (std::string(s.title) + ".flac");
      fs::create_directories(file.parent_path());
      ASSERT_TRUE(meta::testing::run("sox -n -r 44100 -c 1 -b 16 '" + file.string() + "' synth 1 sine 440"));
      ASSERT_TRUE(store->db().execute(
          "INSERT INTO tracks (path, size, mtime, status, title, artist, album, album_artist, track_no, duration_s)"
          " VALUES (?1, 1, 1, 'done', ?2, ?3, ?4, ?3, ?5, 61.0)",
          file.string(), s.title, s.artist, s.album, s.track_no));
      ids.push_back(store->db().last_insert_rowid());
    }
  }

  // The scan a start asks for after a while would only get in the way.
  engine::settings::set_scan_delay_for_tests([](std::chrono::milliseconds) {
    static auto* const never_lock = new std::mutex;
    static auto* const never = new std::condition_variable;
    std::unique_lock lock(*never_lock);
    never->wait(lock, [] { return false; });
  });

  auto channel = std::make_shared<engine::EventChannel>();
  engine::set_event_sink(channel);
  store_event_channel(channel);
  engine::Storage storage;
  storage.db = dir / "library.db";
  storage.models = dir / "models";
  storage.data = dir / "data";
  auto engine = std::make_shared<engine::Engine>(engine::engine_start("9.9.9", storage));

  ShellInputs inputs;
  inputs.data_folder = dir / "data";
  inputs.raise_request = [] { return false; };
  inputs.relaunch_request = [] { return false; };

  std::mutex kinds_lock;
  std::vector<std::uint8_t> kinds;
  std::string shelf, panel_title, song_rows, picked, renamed_note, renamed_shelf, undone_note, question, removed;
  std::jthread prober;
  auto hook = [&](std::shared_ptr<Areas> areas, AppHandlePtr app) {
    prober = std::jthread([&, areas, app] {
      wait_for(app, "String(document.readyState === 'complete' && !!document.querySelector('nav'))", "true");
      page_value(app, "(() => { location.hash = '#/library'; return 'moved'; })()");
      // The chart of the library reaches the shelf through the engine's events.
      shelf = wait_for(app, text_of("[data-test=\"album-title\"]"), "Quiet Rooms");
      // From here on the store worker only notes what it is asked to do.
      engine::detail::set_job_body_hook_for_test([&](engine::Job& job) {
        std::lock_guard hold(kinds_lock);
        kinds.push_back(job.kind());
      });

      click(app, "[data-test=\"album\"]", 0);
      panel_title = wait_for(app, text_of("[data-test=\"panel-title\"]"), "Harbour Lights");
      song_rows = wait_for(app, text_of("[data-test=\"song\"] .pick"), "Third Road");
      click(app, "[data-test=\"song\"] .pick", 1);
      picked = wait_for(app, text_of("[data-test=\"song\"].picked"), "Second Light");

      click(app, "[data-test=\"rename\"]");
      wait_for(app, "String(!!document.querySelector('[data-test=\"rename-text\"]'))", "true");
      type_into(app, "[data-test=\"rename-text\"]", "Harbour Nights");
      wait_for(app, "String(document.querySelector('[data-test=\"rename-save\"]')?.disabled === false)", "true");
      click(app, "[data-test=\"rename-save\"]");
      renamed_note = wait_for(app, text_of("[data-test=\"note\"]"), "Renamed");
      renamed_shelf = wait_for(app, text_of("[data-test=\"album-title\"]"), "Harbour Nights");
      click(app, "[data-test=\"undo\"]");
      undone_note = wait_for(app, text_of("[data-test=\"note\"]"), "Undoing");

      click(app, "[data-test=\"remove-picked\"]");
      question = wait_for(app, text_of("[data-test=\"remove-dialog\"] p"), "1 track");
      click(app, "[data-test=\"remove-confirm\"]");
      removed = wait_for(app, text_of("[data-test=\"message\"]"), "Removed");
      app->request_exit(0);
    });
  };

  const bool made = run(StartState{StartState::Ready{engine}}, std::move(inputs), make_generated_context(), hook);
  prober.join();
  engine::engine_stop(*engine);
  engine::detail::set_job_body_hook_for_test({});

  EXPECT_TRUE(made);
  EXPECT_NE(shelf.find("Harbour Lights"), std::string::npos) << shelf;
  EXPECT_EQ(panel_title, "Harbour Lights");
  EXPECT_EQ(song_rows.substr(0, 2), "01") << song_rows;
  EXPECT_NE(song_rows.find("Second Light"), std::string::npos) << song_rows;
  EXPECT_NE(picked.find("Second Light"), std::string::npos) << picked;
  EXPECT_NE(renamed_note.find("Renamed to \u201CHarbour Nights\u201D"), std::string::npos) << renamed_note;
  EXPECT_NE(renamed_shelf.find("Harbour Nights"), std::string::npos) << renamed_shelf;
  EXPECT_NE(undone_note.find("Undoing the merge"), std::string::npos) << undone_note;
  {
    std::lock_guard hold(kinds_lock);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), engine::kind::kMerge), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), engine::kind::kUnmerge), kinds.end());
  }
  EXPECT_NE(question.find("1 track"), std::string::npos) << question;
  EXPECT_NE(removed.find("Removed 1 track from Tolvar."), std::string::npos) << removed;
  // The song left the library; its file stayed in its folder.
  auto store = core::store::Store::open(dir / "library.db");
  ASSERT_TRUE(store);
  auto left = store->db().prepare("SELECT COUNT(*) FROM tracks WHERE id = ?1");
  ASSERT_TRUE(left);
  ASSERT_TRUE(left->bind_all(ids[1]));
  ASSERT_TRUE(left->step().value_or(false));
  EXPECT_EQ(left->int64(0), 0);
  EXPECT_TRUE(fs::exists(dir / "music" / "Harbour Lights" / "Second Light.flac"));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tolvar::ui
