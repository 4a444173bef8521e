#include "engine/store_worker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/store/store.h"
#include "engine/edit_thread.h"
#include "engine/engine_test_support.h"
#include "core/settings/settings_test_support.h"
#include "engine/settings/view_prefs.h"

namespace tolvar::engine {
namespace {

using namespace testing_support;

class StoreWorkerTest : public EngineFixture {};

enum class Hold { folders_moving, account_switch, account_pref };

void hold(Hold h, bool on, const std::filesystem::path& data) {
  switch (h) {
    case Hold::folders_moving:
      core::folders::set_place_move_running(on);
      break;
    case Hold::account_switch:
      core::folders::store_account_hold(on);
      break;
    case Hold::account_pref:
      ASSERT_TRUE(settings::view_pref_write("account_hold", on ? nlohmann::json(true) : nlohmann::json()));
      break;
  }
}

TEST_F(StoreWorkerTest, RefusedJobsAnswerWithTheirOwnEventAndDontRun) {
  record_bodies();
  Engine engine = start();
  const std::string moving(kFoldersMovingText);
  const std::string waiting(kAccountHoldText);

  struct Case {
    const char* name;
    Hold hold;
    std::function<Job()> job;
    // None: the job runs.
    std::optional<int> event_kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"scan, folders moving", Hold::folders_moving, [] { return Job::Scan{}; }, EngineEvent::ScanEnded::kKind, moving},
      {"rescan, folders moving", Hold::folders_moving, [] { return Job::Rescan{}; }, EngineEvent::RunStatus::kKind,
       moving},
      {"reprocess, account", Hold::account_switch, [] { return Job::Reprocess{}; }, EngineEvent::RunStatus::kKind,
       waiting},
      {"fetch, folders moving", Hold::folders_moving, [] { return Job::FetchNow{}; },
       EngineEvent::FetchStatus::kKind, moving},
      {"save and file, folders moving", Hold::folders_moving, [] { return Job::SaveAndFile{}; },
       EngineEvent::SaveStatus::kKind, moving},
      {"add, folders moving", Hold::folders_moving, [] { return Job::AddFile{"/m/a.mp3"}; }, std::nullopt, ""},
      {"add, account", Hold::account_switch, [] { return Job::AddFile{"/m/a.mp3"}; }, EngineEvent::Error::kKind,
       waiting},
      {"scan, account preference", Hold::account_pref, [] { return Job::Scan{}; }, EngineEvent::ScanEnded::kKind,
       waiting},
      {"merge, folders moving", Hold::folders_moving, [] { return Job::Merge{}; }, std::nullopt, ""},
      {"details, account", Hold::account_switch, [] { return Job::Details{}; }, std::nullopt, ""},
      // Edits run on "store-edit", which refuses only those that write files.
      {"edit into files, folders moving", Hold::folders_moving, [] { return Job::Edit{{}, true}; },
       EngineEvent::SaveStatus::kKind, moving},
      {"edit into files, account", Hold::account_pref, [] { return Job::Edit{{}, true}; },
       EngineEvent::SaveStatus::kKind, waiting},
      {"edit in the library, account", Hold::account_switch, [] { return Job::Edit{{}, false}; }, std::nullopt, ""},
  };

  const core::settings::testing_support::ScopedSettingsFolder folder(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = c.job();
    const std::uint8_t k = job.kind();
    const auto ran_before = ran_.count(k);
    hold(c.hold, true, dir_.path());
    send_job(std::move(job));
    if (k == kind::kEdit) {
      settle_edit();
    } else {
      settle_store();
    }
    hold(c.hold, false, dir_.path());

    auto events = events_now();
    if (c.event_kind) {
      EXPECT_EQ(ran_.count(k), ran_before);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].kind(), *c.event_kind);
      std::visit(
          [&](const auto& e) {
            if constexpr (requires { e.text; }) {
              EXPECT_EQ(e.text, c.text);
            }
            if constexpr (requires { e.error; }) {
              EXPECT_EQ(e.error, c.text);
            }
            if constexpr (requires { e.failed; }) {
              EXPECT_TRUE(e.failed);
            }
          },
          events[0].content);
    } else {
      EXPECT_EQ(ran_.count(k), ran_before + 1);
      EXPECT_TRUE(events.empty());
    }
  }
  engine_stop(engine);
}

TEST_F(StoreWorkerTest, EditRefusalOnlyConcernsWritingIntoFiles) {
  core::folders::set_place_move_running(true);
  core::folders::store_account_hold(true);
  EXPECT_EQ(edit_refusal(Job::Edit{{}, false}), std::nullopt);
  EXPECT_EQ(edit_refusal(Job::Edit{{}, true}), std::string(kFoldersMovingText));
  core::folders::set_place_move_running(false);
  EXPECT_EQ(edit_refusal(Job::Edit{{}, true}), std::string(kAccountHoldText));
}

// Waits until the store thread took everything queued before: in the
// failed-open mode a flush it takes is dropped unanswered.
void settle_discarding(Engine& engine) {
  auto [reply, answered] = FlushReply::make();
  engine.store->store_sender->send(Job::Flush{std::move(reply)});
  EXPECT_FALSE(answered->recv_for(kPatience).has_value());
}

TEST_F(StoreWorkerTest, ALibraryThatNeedsANewerProgramIsRefusedAndItsJobsDropped) {
  {
    auto store = core::store::Store::open(storage_.db);
    ASSERT_TRUE(store) << store.error().chain();
    ASSERT_TRUE(store->db().execute_batch("PRAGMA user_version = 99"));
  }
  record_bodies();
  Engine engine = engine_start("9.9.9", storage_);

  EngineEvent refused = next_event();
  ASSERT_TRUE(refused.get<EngineEvent::LibraryRefused>());
  EXPECT_EQ(refused.get<EngineEvent::LibraryRefused>()->text,
            core::store::open_error_text(core::store::OpenError::NeedsNewerApp));

  set_scan_running(true);
  send_job(Job::Scan{});
  settle_discarding(engine);
  EXPECT_FALSE(scan_running());
  EXPECT_TRUE(library_open_failed());
  EXPECT_FALSE(store_is_open());
  EXPECT_TRUE(ran_.entries().empty());
  EXPECT_TRUE(events_now().empty());
  engine_stop(engine);
}

TEST_F(StoreWorkerTest, ALibraryThatCantBeOpenedIsReportedWithItsPath) {
  storage_.db = dir_ / "not-a-file";
  std::filesystem::create_directories(storage_.db);
  Engine engine = engine_start("9.9.9", storage_);

  EngineEvent error = next_event();
  ASSERT_TRUE(error.get<EngineEvent::Error>());
  EXPECT_TRUE(error.get<EngineEvent::Error>()->text.starts_with("can't open " + storage_.db.string() + ": "))
      << error.get<EngineEvent::Error>()->text;
  EXPECT_TRUE(logged_starting("error: can't open "));
  settle_discarding(engine);
  EXPECT_FALSE(store_is_open());
  engine_stop(engine);
}

TEST_F(StoreWorkerTest, StartUpAfterACrashChecksTheFileAndTimesEachStep) {
  set_last_run_crashed(true);
  record_bodies();
  Engine engine = start();
  engine_stop(engine);

  EXPECT_EQ(log_count("— Tolvar 9.9.9 started —"), 1u);
  EXPECT_EQ(log_count("store: db " + storage_.db.string() + " · models " + storage_.models.string() + " · roots []"),
            1u);
  EXPECT_TRUE(logged_starting("keys: ACOUSTID_KEY "));
  EXPECT_EQ(log_count("store: integrity check after the crash: ok"), 1u);
  EXPECT_TRUE(events_now().empty());
  EXPECT_EQ(library_check_status(), "Fine at start");

  // In their order; without a settings record the clean slate is skipped
  // but still timed, and without music folders there is nothing to sweep.
  std::vector<std::string> steps;
  const std::string perf = "perf: worker start: ";
  for (const auto& line : log_lines()) {
    if (line.starts_with(perf)) steps.push_back(line.substr(perf.size(), line.find(" done at +") - perf.size()));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"flags thread", "fsck::check", "drop_tolvar_tags_rows",
                                             "retry_quarantine", "replay_moves", "clean_slate", "text re-embed",
                                             "release_claim"}));
}

TEST_F(StoreWorkerTest, StartUpSettlesAMoveThatACrashInterrupted) {
  // A move that never got its file to the destination: rolled back, the
  // song staying where it is.
  const auto source = dir_ / "Inbox" / "a.flac";
  std::filesystem::create_directories(source.parent_path());
  std::ofstream(source) << "audio";
  {
    auto store = core::store::Store::open(storage_.db);
    ASSERT_TRUE(store);
    const auto track = store->register_file(source.string(), 5, 1);
    ASSERT_TRUE(track);
    ASSERT_TRUE(store->begin_file_op(track->track_id, source.string(), (dir_ / "Library" / "a.flac").string()));
  }
  core::folders::set_hands_off(false, dir_.path());

  record_bodies();
  Engine engine = start();
  engine_stop(engine);

  EXPECT_EQ(log_count("store: settled 1 file moves interrupted last session"), 1u);
  auto store = core::store::Store::open(storage_.db);
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->file_ops().value().empty());
  EXPECT_TRUE(std::filesystem::exists(source));
}

}  // namespace
}  // namespace tolvar::engine
