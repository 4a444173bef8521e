#include "engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "core/layout/galaxy_view.h"
#include "core/models/model_files.h"
#include "engine/engine_test_support.h"
#include "engine/galaxy/galaxy_work.h"
#include "engine/settings/folder_watch.h"
#include "engine/settings/start_steps.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/model_fixtures.h"
#include "meta/todo/todo_settings.h"

namespace tolvar::engine {
namespace {

using namespace testing_support;
using K = std::vector<std::uint8_t>;

constexpr const char* kGaveUpOnScan =
    "store: closing during \"scan\": left to end with Tolvar (a galaxy, scan or rescan is redone next start; adds "
    "still queued are dropped)";

class EngineTest : public EngineFixture {};

TEST_F(EngineTest, JobsSentWhileTheEngineIsStoppedAreDropped) {
  send_job(Job::Scan{});
  send_job(Job::SaveAndFile{});
  EXPECT_EQ(pending_jobs(), 0u);
  EXPECT_FALSE(jobs_pending());
  EXPECT_EQ(queued_saves(), 0u);
  EXPECT_FALSE(store_is_open());

  record_bodies();
  Engine engine = start();
  EXPECT_TRUE(store_is_open());
  engine_stop(engine);
  EXPECT_FALSE(store_is_open());
  EXPECT_FALSE(engine.store);

  const auto before = pending_jobs();
  send_job(Job::Rescan{});
  EXPECT_EQ(pending_jobs(), before);
  EXPECT_EQ(ran_.kinds_on("store"), (K{kind::kBuild}));
}

TEST_F(EngineTest, JobsGoToTheirThreadAndAreCountedUntilTaken) {
  Gate scan_gate;
  record_bodies(&scan_gate);
  Engine engine = start();

  send_job(Job::Scan{});
  ASSERT_TRUE(ran_.wait_for(kind::kScan));
  EXPECT_EQ(current_job_label(), "scan");
  EXPECT_TRUE(long_job_running());
  EXPECT_EQ(pending_jobs(), 0u);

  for (int i = 0; i < 3; ++i) send_job(Job::SaveAndFile{});
  send_job(Job::CompareAlbums{});
  send_job(Job::Play{});
  send_job(Job::Edit{});
  // Saves, merges and the like count; album comparisons and the edit
  // thread's kinds don't.
  EXPECT_EQ(pending_jobs(), 3u);
  EXPECT_EQ(queued_saves(), 3u);
  EXPECT_TRUE(jobs_pending());

  // "store-edit" gets on with its jobs while "store" is busy.
  settle_edit();
  EXPECT_EQ(ran_.kinds_on("store-edit"), (K{kind::kPlay, kind::kEdit}));

  scan_gate.open();
  settle_store();
  EXPECT_EQ(ran_.kinds_on("store"), (K{kind::kBuild, kind::kScan, kind::kSaveAndFile, kind::kSaveAndFile,
                                       kind::kSaveAndFile, kind::kCompareAlbums, kind::kPlaced}));
  EXPECT_EQ(queued_saves(), 0u);
  EXPECT_EQ(pending_jobs(), 0u);
  EXPECT_FALSE(jobs_pending());
  EXPECT_FALSE(long_job_running());
  EXPECT_TRUE(eventually([] { return current_job_label() == "idle"; }));

  // Another kind that reaches the edit channel is handed on to "store";
  // taking it there never lowers a counter below zero.
  engine.store->edit_sender->send(Job::Rescan{});
  settle_edit();
  settle_store();
  EXPECT_EQ(ran_.kinds_on("store").end()[-2], kind::kRescan);
  EXPECT_EQ(ran_.count(kind::kRescan), 1u);
  EXPECT_EQ(pending_jobs(), 0u);
  engine_stop(engine);
}

TEST_F(EngineTest, StopRunsQueuedWorkThatCantBeRedoneAndDropsTheRest) {
  Gate scan_gate;
  record_bodies(&scan_gate);
  Engine engine = start();
  send_job(Job::Scan{});
  ASSERT_TRUE(ran_.wait_for(kind::kScan));

  for (int i = 0; i < 3; ++i) send_job(Job::Scan{});
  send_job(Job::Details{{1}});
  send_job(Job::SaveAndFile{});
  send_job(Job::Merge{});
  send_job(Job::TolvarTags{});
  send_job(Job::Edit{});

  StepClock clock;
  base::ScopedClock use(clock);
  engine_stop(engine, [&](std::chrono::milliseconds d) {
    clock.advance(d);
    if (clock.elapsed() >= 1s) scan_gate.open();
  });

  EXPECT_EQ(ran_.kinds_on("store"),
            (K{kind::kBuild, kind::kScan, kind::kSaveAndFile, kind::kMerge, kind::kTolvarTags}));
  EXPECT_EQ(ran_.kinds_on("store-edit"), (K{kind::kEdit}));
  EXPECT_EQ(log_count(kGaveUpOnScan), 0u);
  EXPECT_FALSE(store_is_open());
}

TEST_F(EngineTest, StopGivesUpOnARedoableJobAfterOneAndAHalfSeconds) {
  Gate scan_gate;
  record_bodies(&scan_gate);
  Engine engine = start();
  send_job(Job::Scan{});
  ASSERT_TRUE(ran_.wait_for(kind::kScan));
  auto ended = engine.store->store_ended;

  StepClock clock;
  base::ScopedClock use(clock);
  engine_stop(engine, [&](std::chrono::milliseconds d) { clock.advance(d); });

  EXPECT_EQ(clock.elapsed(), 1500ms);
  EXPECT_EQ(log_count(kGaveUpOnScan), 1u);
  EXPECT_TRUE(store_thread_abandoned());
  EXPECT_FALSE(ended->load());

  // The thread it left behind still ends once its job does.
  scan_gate.open();
  EXPECT_TRUE(eventually([&] { return ended->load(); }));
}

// Stops with a job running that the stop must wait for; the job is let go
// only after five seconds of the test's clock.
void stop_waiting_for(Engine& engine, Gate& gate, StepClock& clock) {
  engine_stop(engine, [&](std::chrono::milliseconds d) {
    clock.advance(d);
    if (clock.elapsed() >= 5s) gate.open();
  });
  EXPECT_GE(clock.elapsed(), 5s);
}

TEST_F(EngineTest, StopWaitsWithoutALimitForASaveThatRuns) {
  Gate save_gate;
  record_bodies(nullptr, &save_gate);
  Engine engine = start();
  send_job(Job::SaveAndFile{});
  ASSERT_TRUE(ran_.wait_for(kind::kSaveAndFile));

  StepClock clock;
  base::ScopedClock use(clock);
  stop_waiting_for(engine, save_gate, clock);
  EXPECT_FALSE(logged_starting("store: closing during"));
}

TEST_F(EngineTest, StopWaitsForARedoableJobWhileASaveIsQueued) {
  Gate scan_gate;
  record_bodies(&scan_gate);
  Engine engine = start();
  send_job(Job::Scan{});
  ASSERT_TRUE(ran_.wait_for(kind::kScan));
  send_job(Job::SaveAndFile{});

  StepClock clock;
  base::ScopedClock use(clock);
  stop_waiting_for(engine, scan_gate, clock);
  EXPECT_FALSE(logged_starting("store: closing during"));
  EXPECT_EQ(ran_.count(kind::kSaveAndFile), 1u);
}

TEST_F(EngineTest, StopAnnouncesItsPhasesAndWaitsForFileMoves) {
  auto& move = settings::folder_move_state();
  {
    std::lock_guard lock(move.lock);
    move.running = true;
  }
  file_move_begins();
  file_move_begins();

  Engine never_started;
  int looks = 0;
  std::string phase;
  engine_stop(never_started, [&](std::chrono::milliseconds) {
    phase = current_exit_phase();
    if (++looks == 3 || looks == 5) file_move_ends();
  });

  EXPECT_EQ(looks, 5);
  EXPECT_EQ(phase, "file moves");
  EXPECT_EQ(file_moves_under_way(), 0u);
  EXPECT_EQ(log_count("store: closing: waiting for 2 file move(s) still under way"), 1u);
  EXPECT_EQ(log_count("sync: not started, nothing to stop"), 1u);
  EXPECT_EQ(log_count("settings: closing: the Move to… under way stops at its next file"), 1u);
  EXPECT_TRUE(move.stop.load());

  std::lock_guard lock(move.lock);
  move.running = false;
  move.stop.store(false);
}

TEST_F(EngineTest, AJobThatFaultsDoesNotStopItsThread) {
  detail::set_job_body_hook_for_test([this](Job& job) {
    ran_.add(job);
    switch (job.kind()) {
      case kind::kScan:
        throw 42;  // carries no text
      case kind::kAddFile:
        throw std::runtime_error("add broke");
      case kind::kRescan:
        throw std::runtime_error("rescan broke");
      case kind::kEdit:
        if (ran_.count(kind::kEdit) == 1) throw std::runtime_error("edit broke");
        break;
      default:
        break;
    }
  });
  Engine engine = start();

  set_scan_running(true);
  send_job(Job::Scan{});
  send_job(Job::AddFile{"/music/Inbox/a.mp3"});
  send_job(Job::Rescan{});
  send_job(Job::Reprocess{"here", Job::ReprocessMode::Embed});
  settle_store();

  const std::string internal(kInternalErrorText);
  auto events = events_now();
  ASSERT_EQ(events.size(), 2u);
  auto* scan = events[0].get<EngineEvent::ScanEnded>();
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->error, internal);
  EXPECT_FALSE(scan->cancelled);
  auto* add = events[1].get<EngineEvent::AddEnded>();
  ASSERT_TRUE(add);
  EXPECT_EQ(add->name, "a.mp3");
  EXPECT_FALSE(add->ok);
  EXPECT_EQ(add->outcome, internal);
  EXPECT_FALSE(scan_running());

  EXPECT_EQ(log_count("store: job panicked, carrying on: "), 1u);
  EXPECT_EQ(log_count("store: job panicked, carrying on: add broke"), 1u);
  EXPECT_EQ(log_count("store: job panicked, carrying on: rescan broke"), 1u);
  EXPECT_EQ(log_count("scan failed: " + internal), 1u);
  EXPECT_EQ(ran_.count(kind::kReprocess), 1u);
  EXPECT_FALSE(long_job_running());

  send_job(Job::Edit{});
  send_job(Job::Edit{});
  settle_edit();
  EXPECT_EQ(log_count("store-edit: job panicked, carrying on: edit broke"), 1u);
  EXPECT_EQ(ran_.count(kind::kEdit), 2u);
  engine_stop(engine);
}

TEST_F(EngineTest, EachThreadsEventsArriveInTheOrderItPublishedThem) {
  // The real job bodies. With no models on disk and lookups off, the
  // pipeline jobs end at once on the failed model download.
  Engine engine = engine_start("9.9.9", storage_);

  send_job(Job::Scan{});
  send_job(Job::Rescan{{1}});
  send_job(Job::FetchNow{{1}});
  send_job(Job::Merge{{1, 2}, "Both", "", false});
  send_job(Job::Details{{1, 2}});

  // The start-up galaxy of the empty library comes first.
  EngineEvent galaxy = next_event();
  ASSERT_TRUE(galaxy.get<EngineEvent::Galaxy>());
  EXPECT_FALSE(galaxy.get<EngineEvent::Galaxy>()->flag);
  EngineEvent scan = next_event();
  ASSERT_TRUE(scan.get<EngineEvent::ScanEnded>());
  ASSERT_TRUE(scan.get<EngineEvent::ScanEnded>()->error);
  EXPECT_TRUE(scan.get<EngineEvent::ScanEnded>()->error->starts_with("model download failed: "))
      << *scan.get<EngineEvent::ScanEnded>()->error;
  EXPECT_EQ(next_event().kind(), EngineEvent::RunStatus::kKind);
  EXPECT_EQ(next_event().kind(), EngineEvent::FetchStatus::kKind);
  // A merge of songs the library doesn't have: its galaxy, then its status.
  EngineEvent merge = next_event();
  if (merge.get<EngineEvent::Galaxy>()) merge = next_event();
  ASSERT_TRUE(merge.get<EngineEvent::SaveStatus>());
  EngineEvent details = next_event();
  ASSERT_TRUE(details.get<EngineEvent::SaveStatus>());
  EXPECT_EQ(details.get<EngineEvent::SaveStatus>()->text, "can't load track details: Query returned no rows");
  EXPECT_TRUE(details.get<EngineEvent::SaveStatus>()->failed);

  // A flush is answered only after the edits before it published.
  send_job(Job::Edit{{}, false});
  send_job(Job::Edit{{}, false});
  settle_edit();
  auto edits = events_now();
  ASSERT_EQ(edits.size(), 2u);
  // The real save of an empty edit changes nothing.
  for (const auto& e : edits) {
    ASSERT_TRUE(e.get<EngineEvent::SaveStatus>());
    EXPECT_EQ(e.get<EngineEvent::SaveStatus>()->text, "No changes");
  }
  engine_stop(engine);
  EXPECT_TRUE(logged_starting("perf: Job::Build build_keep "));
}

TEST_F(EngineTest, AScanRegistersTheInboxSongsAndSendsTheirGalaxy) {
  const auto inbox = dir_ / "Inbox";
  std::filesystem::create_directories(inbox);
  const std::vector<std::string> titles{"Harbour Lights", "Night Ferry"};
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const auto song = inbox / fmt::format("{}.flac", i + 1);
    ASSERT_TRUE(meta::testing::run(fmt::format("sox -n -r 11025 -c 1 '{}' synth {} sine {}", song.string(), 3 + i,
                                               220 + 90 * i)))
        << "sox is needed";
    ASSERT_TRUE(meta::testing::run(fmt::format("metaflac --set-tag='TITLE={}' --set-tag='ARTIST=Quay' '{}'", titles[i],
                                               song.string())));
  }
  // The tiny models stand in for the published ones, which the scan would
  // otherwise fetch first.
  meta::testing::write_tiny_models(storage_.models);
  const auto published = core::models::model_files();
  core::models::set_model_files({});
  meta::todo::TodoSettings offline;
  offline.online = 0;
  meta::todo::install_todo_settings_source([offline] { return offline; });
  storage_.roots = {inbox};

  Engine engine = engine_start("9.9.9", storage_);
  send_job(Job::Scan{});
  std::vector<EngineEvent::Galaxy> galaxies;
  std::optional<EngineEvent::ScanEnded> ended;
  while (!ended) {
    EngineEvent e = next_event();
    if (e.get<EngineEvent::Error>()) break;
    if (const auto* g = e.get<EngineEvent::Galaxy>()) galaxies.push_back(*g);
    if (const auto* s = e.get<EngineEvent::ScanEnded>()) ended = *s;
  }
  engine_stop(engine);
  meta::todo::install_todo_settings_source({});
  core::models::set_model_files(published);

  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->cancelled);
  EXPECT_EQ(ended->error, std::nullopt);
  // The start-up galaxy of the empty library, then the scan's with both songs.
  ASSERT_GE(galaxies.size(), 2u);
  const auto& last = galaxies.back();
  EXPECT_TRUE(last.flag);
  ASSERT_TRUE(last.snapshot);
  const auto& view = last.snapshot->view;
  ASSERT_EQ(view.ids.size(), 2u);
  std::vector<std::string> shown;
  for (const auto& t : view.texts) shown.push_back(t.title);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, titles);
  EXPECT_EQ(log_count("scan failed: "), 0u);
}

}  // namespace
}  // namespace tolvar::engine

namespace tolvar::engine {
namespace {

TEST_F(EngineTest, TheInboxIsWatchedFromTheStartUntilTheStop) {
  settings::Paths paths;
  paths.inbox = dir_ / "Inbox";
  std::filesystem::create_directories(paths.inbox);
  storage_.paths = paths;
  record_bodies();
  Engine engine = start();
  EXPECT_EQ(settings::watched_folders(), std::vector<std::filesystem::path>{paths.inbox});
  engine_stop(engine);
  EXPECT_TRUE(settings::watched_folders().empty());
}

}  // namespace
}  // namespace tolvar::engine
