#include "engine/settings/music_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/testing/files.h"
#include "core/folders/folder_state.h"
#include "core/settings/settings_test_support.h"
#include "core/settings/view_prefs.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "engine/job_queue.h"
#include "engine/settings/folder_watch.h"
#include "engine/settings/places.h"
#include "engine/settings/start_steps.h"

namespace tolvar::engine::settings {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test_support::write_file;

// Each look at the clock moves it on, so a walk runs out of time after a few entries.
class SteppingClock final : public base::Clock {
 public:
  explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
  std::chrono::system_clock::time_point now() const override { return {}; }
  std::chrono::steady_clock::time_point steady_now() const override { return at_ += step_; }

 private:
  std::chrono::milliseconds step_;
  mutable std::chrono::steady_clock::time_point at_{};
};

class MusicFolders : public ::testing::Test {
 protected:
  MusicFolders() {
    for (const auto* f : {"Music/Inbox", "Music/Library", "Watched/Deep", "Other"}) fs::create_directories(dir_ / f);
    set_engine_roots(dir_ / "Music/Inbox", {dir_ / "Music/Inbox", dir_ / "Music/Library"});
    EXPECT_TRUE(save_music_folders({dir_ / "Watched"}));
  }
  ~MusicFolders() override {
    stop_watching();
    detail::reset_places_for_tests();
    detail::reset_music_folders_for_tests();
    engine::detail::reset_queue_state_for_test();
    core::folders::detail::reset_folder_state_for_tests();
  }

  tolvar::testing::TempDir dir_;
  core::settings::testing_support::ScopedSettingsFolder folder_{dir_ / "Tolvar"};
  SettingsScreenState state_;
};

TEST_F(MusicFolders, AddingChecksAgainstTheLibraryInboxAndMonitoredFolders) {
  core::folders::set_protected_folders({(dir_ / "Other" / "Secret").string()});
  fs::create_directories(dir_ / "Other" / "Secret");
  const auto d = [&](const char* rel) { return (dir_ / rel).string(); };
  const struct {
    fs::path folder;
    std::string answer;
  } cases[] = {
      {dir_ / "Music/Library/Rock", "Already scanned: " + d("Music/Library/Rock") + " is inside " + d("Music/Library") + "."},
      {dir_ / "Music/Inbox", "Already scanned: " + d("Music/Inbox") + " is inside " + d("Music/Inbox") + "."},
      {dir_ / "Watched/Deep", "Already scanned: " + d("Watched/Deep") + " is inside " + d("Watched") + "."},
      {dir_ / "Music", "Not added: " + d("Music") + " holds " + d("Music/Inbox") +
                           ", which Tolvar already manages. Pick a folder beside it."},
      {dir_ / "missing", "Not added: " + d("missing") + " isn't a folder."},
      {dir_ / "Other", "Not added: it is, or holds, a folder Tolvar stays out of (Settings → Folders Tolvar stays out of)."},
      {dir_ / "Other/Secret/x", "Not added: it is, or holds, a folder Tolvar stays out of (Settings → Folders Tolvar stays out of)."},
  };
  fs::create_directories(dir_ / "Music/Library/Rock");
  for (const auto& c : cases) EXPECT_EQ(add_music_folder(c.folder), c.answer) << c.folder;
  fs::create_directories(dir_ / "New");
  EXPECT_EQ(add_music_folder(dir_ / "New"), "Added. It's scanned with the next scan.");
  EXPECT_EQ(music_folders(), (std::vector<fs::path>{dir_ / "Watched", dir_ / "New"}));
  // A monitored folder that became protected drops out of the list as read.
  core::folders::set_protected_folders({(dir_ / "Watched").string()});
  EXPECT_EQ(music_folders(), (std::vector<fs::path>{dir_ / "New"}));
}

TEST_F(MusicFolders, SurveysCountMusicSkipLinksAndRememberProtectedHolders) {
  write_file(dir_ / "S/a.MP3", "x");
  write_file(dir_ / "S/b.flac", "x");
  write_file(dir_ / "S/c.txt", "x");
  write_file(dir_ / "S/sub/d.ogg", "x");
  write_file(dir_ / "Elsewhere/e.mp3", "x");
  fs::create_directory_symlink(dir_ / "Elsewhere", dir_ / "S/link");
  EXPECT_EQ(survey_folder(dir_ / "S", std::chrono::seconds(1), true), (FolderSurvey{3, false, false}));

  {
    // A large tree answers "cut short" rather than a slow answer.
    SteppingClock clock(std::chrono::milliseconds(400));
    base::ScopedClock scoped(clock);
    EXPECT_TRUE(survey_folder(dir_ / "S", std::chrono::seconds(1), true).cut_short);
  }
  fs::create_directories(dir_ / "S/sub/private");
  core::folders::set_protected_folders({(dir_ / "S/sub/private").string()});
  EXPECT_EQ(survey_folder(dir_ / "S", std::chrono::seconds(1), false), (FolderSurvey{0, false, true}));
  // Remembered for the rest of the run, whatever the budget.
  core::folders::set_protected_folders({});
  EXPECT_EQ(survey_folder(dir_ / "S", std::chrono::nanoseconds(0), true), (FolderSurvey{0, false, true}));
}

TEST_F(MusicFolders, RemovalAsksFirstAndWaitsForAScan) {
  const auto watched = (dir_ / "Watched").string();
  EXPECT_EQ(ask_remove_music_folder(watched).value_or(""),
            "Stops scanning this folder and removes its 0 tracks from Tolvar. The files stay where they are.");
  EXPECT_EQ(ask_remove_music_folder(watched + "/").error().text(), "That folder isn't in the list any more.");

  set_scan_running(true);
  EXPECT_EQ(remove_music_folder(state_, watched).value_or(""), "A scan is running. Remove the folder once it finishes.");
  EXPECT_EQ(music_folders().size(), 1u);
  set_scan_running(false);
  // No library: the folder goes, no track is touched.
  EXPECT_EQ(remove_music_folder(state_, watched).value_or(""), "Removed. Tolvar won't scan it again.");
  EXPECT_EQ(state_.folders_note, "Removed. Tolvar won't scan it again.");
  EXPECT_TRUE(music_folders().empty());
  EXPECT_EQ(core::settings::view_pref("music_folders"), json::array());
}

TEST_F(MusicFolders, HiddenSongsAreListedAndBroughtBack) {
  auto sink = std::make_shared<EventChannel>();
  set_event_sink(sink);
  {
    auto store = core::store::Store::open(dir_ / "library.db");
    ASSERT_TRUE(store);
    const std::vector<std::string> hidden = {(dir_ / "b.mp3").string(), (dir_ / "a.flac").string()};
    ASSERT_TRUE(store->ignore_files(hidden));
  }
  set_store_path(dir_ / "library.db");
  const auto next = [&] {
    auto event = sink->recv();  // the thread always publishes once
    return event ? *event->get<EngineEvent::HiddenFiles>() : EngineEvent::HiddenFiles{};
  };
  load_hidden_files();
  auto listed = next();
  ASSERT_EQ(listed.hidden.size(), 2u);
  EXPECT_EQ(listed.hidden[0].name, "a.flac");  // in path order
  EXPECT_EQ(listed.text, "");
  EXPECT_EQ(listed.unslate, 0);

  bring_back_hidden((dir_ / "a.flac").string());
  listed = next();
  EXPECT_EQ(listed.hidden.size(), 1u);
  EXPECT_EQ(listed.text, "Brought back. The next scan adds it to Tolvar again.");
  bring_back_hidden(std::nullopt);
  listed = next();
  EXPECT_TRUE(listed.hidden.empty());
  EXPECT_EQ(listed.text, "Brought back. The next scan adds it to Tolvar again.");
  bring_back_hidden(std::nullopt);
  EXPECT_EQ(next().text, "");  // nothing was hidden any more
  engine::detail::clear_event_sink_for_test();
}

TEST_F(MusicFolders, WatchingFollowsTheInboxTheMonitoredFoldersAndTheSwitch) {
  // The fixture's roots were set before any folder was monitored; setting
  // them watches the Inbox and the monitored folders that exist.
  rewatch();
  EXPECT_THAT(watched_folders(), ::testing::UnorderedElementsAre(dir_ / "Music/Inbox", dir_ / "Watched"));
  EXPECT_EQ(add_music_folder(dir_ / "Other"), "Added. It's scanned with the next scan.");
  EXPECT_THAT(watched_folders(), ::testing::UnorderedElementsAre(dir_ / "Music/Inbox", dir_ / "Watched", dir_ / "Other"));
  set_watch_folders(false);
  EXPECT_TRUE(watched_folders().empty());
  set_watch_folders(true);
  EXPECT_EQ(watched_folders().size(), 3u);
  stop_watching();
  EXPECT_TRUE(watched_folders().empty());
}

TEST_F(MusicFolders, OnOffSettingsAreWrittenAndLogged) {
  const struct {
    const char* key;
    bool on;
    const char* log;
  } cases[] = {
      {"auto_update", false, ""},
      {"share_songs", false, "settings: share what Tolvar learns about your songs off"},
      {"lyrics_online", true, "settings: look up lyrics online on"},
      {"watch_folders", false, ""},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    set_folder_switch(c.key, c.on);
    const auto said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(core::settings::view_pref(c.key), json(c.on)) << c.key;
    if (*c.log) {
      EXPECT_NE(said.find(c.log), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "") << c.key;
    }
  }
}

TEST(HiddenSongs, NameAndFolderComeFromTheResolvedPath) {
  tolvar::testing::TempDir dir;
  write_file(dir / "real/song.flac", "x");
  fs::create_directory_symlink(dir / "real", dir / "via");
  const auto stored = (dir / "via" / "song.flac").string();
  EXPECT_EQ(hidden_file_item(stored), (HiddenSong{"song.flac", fs::canonical(dir / "real").string(), stored}));
  EXPECT_EQ(hidden_file_item("/gone/away.mp3"), (HiddenSong{"away.mp3", "/gone", "/gone/away.mp3"}));
}

}  // namespace
}  // namespace tolvar::engine::settings
