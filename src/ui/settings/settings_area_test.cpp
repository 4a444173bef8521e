#include "ui/settings/settings_area.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/settings/settings_test_support.h"
#include "core/testing/temp_dir.h"
#include "ui/shell/areas.h"

namespace tolvar::ui {
namespace {

using engine::EngineEvent;

class SettingsEvents : public ::testing::Test {
 protected:
  SettingsEvents() {
    areas_->settings.set_scan_hook([this]() -> std::optional<std::string> {
      ++scans_;
      return refusal_;
    });
    install_relaunch(*areas_, [this] { relaunch_asked_with_moving_ = screen().place_moving; });
  }
  ~SettingsEvents() override { core::folders::detail::reset_folder_state_for_tests(); }

  std::vector<UiEvent> handle(EngineEvent event) {
    return settings_events(AreaEvent{std::move(event)}, HandlerContext{*areas_});
  }
  engine::settings::SettingsScreenState& screen() { return areas_->settings.screen; }

  tolvar::testing::TempDir dir_;
  core::settings::testing_support::ScopedSettingsFolder folder_{dir_ / "Tolvar"};
  std::shared_ptr<Areas> areas_ = build_areas(std::make_shared<engine::EventChannel>(), std::nullopt, std::nullopt);
  int scans_ = 0;
  std::optional<std::string> refusal_;
  std::optional<std::int32_t> relaunch_asked_with_moving_;
};

TEST_F(SettingsEvents, EachKindUpdatesItsMembersAndAnswersOneChange) {
  using S = engine::settings::SettingsScreenState;
  const std::vector<engine::HiddenSong> hidden = {{"a.flac", "/m", "/m/a.flac"}};
  const struct {
    const char* name;
    EngineEvent event;
    std::function<bool(const S&)> check;
  } cases[] = {
      {"folder removed", EngineEvent::FolderRemoved{"Removed."}, [](const S& s) { return s.folders_note == "Removed."; }},
      {"hidden", EngineEvent::HiddenFiles{hidden, "1 hidden", 3},
       [&](const S& s) { return s.hidden == hidden && s.hidden_note == "1 hidden" && s.unslate == 3; }},
      {"unslate", EngineEvent::UnslateDone{1, "Put back."}, [](const S& s) { return s.unslate == 1 && s.unslate_note == "Put back."; }},
      {"inbox status", EngineEvent::FolderStatus{0, "in"}, [](const S& s) { return s.place_note_1 == "in" && s.place_note_2.empty(); }},
      {"library status", EngineEvent::FolderStatus{1, "lib"}, [](const S& s) { return s.place_note_2 == "lib"; }},
      {"move running", EngineEvent::FolderMoveRunning{true}, [](const S& s) { return s.place_busy; }},
      {"move active", EngineEvent::FolderMoveActive{1}, [](const S& s) { return s.place_moving == 1; }},
      {"notice", EngineEvent::FoldersNotice{}, [](const S&) { return true; }},
      {"claim", EngineEvent::ReprocessClaim{"Phone reprocesses"}, [](const S& s) { return s.reprocess_claim == "Phone reprocesses"; }},
      {"claim gone", EngineEvent::ReprocessClaim{std::nullopt}, [](const S& s) { return s.reprocess_claim.empty(); }},
      {"restart", EngineEvent::RestartAsked{}, [](const S& s) { return s.place_moving == -1; }},
      {"reset failed", EngineEvent::ResetPrepared{"disk full"},
       [](const S& s) { return !s.reset_busy && s.reset_note == "The backup failed, so nothing was reset: disk full"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = handle(c.event);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], UiEvent::named("settings_changed", nlohmann::json::object()));
    EXPECT_EQ(out[0].payload, "{}");
    std::lock_guard lock(screen().lock);
    EXPECT_TRUE(c.check(screen()));
  }
  // The restart was asked for after place_moving went back to -1.
  EXPECT_EQ(relaunch_asked_with_moving_, -1);

  relaunch_asked_with_moving_.reset();
  screen().reset_busy = true;
  EXPECT_EQ(handle(EngineEvent::ResetPrepared{std::nullopt}).size(), 1u);
  EXPECT_EQ(screen().reset_note, "Restarting…");
  EXPECT_TRUE(relaunch_asked_with_moving_.has_value());

  EXPECT_TRUE(handle(EngineEvent::Error{"x"}).empty());
  EXPECT_TRUE(handle(EngineEvent::ScanEnded{}).empty());
}

TEST_F(SettingsEvents, AWatchedFolderChangeScansWhenWatchingIsOn) {
  EXPECT_TRUE(handle(EngineEvent::WatchScan{}).empty());  // on by default; the scan started
  EXPECT_EQ(scans_, 1);
  refusal_ = "A scan is already running.";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(handle(EngineEvent::WatchScan{}).size(), 1u);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "settings: watched folders' scan refused: A scan is already running."),
            std::string::npos);
  ASSERT_TRUE(core::settings::view_pref_write("watch_folders", nlohmann::json(false)));
  EXPECT_TRUE(handle(EngineEvent::WatchScan{}).empty());
  EXPECT_EQ(scans_, 2);
}

}  // namespace
}  // namespace tolvar::ui
