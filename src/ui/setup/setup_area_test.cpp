#include "ui/setup/setup_area.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/files.h"
#include "core/models/model_files.h"
#include "core/testing/temp_dir.h"
#include "engine/settings/setup.h"
#include "ui/shell/areas.h"
#include "ui/shell/call_test_support.h"
#include "ui/shell/command_tasks.h"
#include "ui/shell/fake_app_handle.h"
#include "ui/shell/outbox.h"
#include "ui/shell/router.h"

namespace tolvar::ui {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ui::testing::TestCall;

class SetupCommands : public ::testing::Test {
 protected:
  SetupCommands() {
    auto state = std::make_shared<AppState>(AppState{"needs_setup", "", "0.1.0", 0});
    shell_ = std::make_shared<const ShellObjects>(ShellObjects{state, areas_, tasks_, app_});
    attach_outbox_sink(*areas_, [this](UiEvent e) {
      std::lock_guard lock(lock_);
      events_.push_back(std::move(e));
    });
    install_relaunch(*areas_, [this] {
      std::lock_guard lock(lock_);
      ++relaunched_;
    });
  }
  ~SetupCommands() override {
    tasks_->stop();
    exit_setup(*areas_);
    core::models::set_model_files(real_table_);
  }

  std::string send(const std::string& name, const json& args) {
    return ui::testing::routed_answer(name, args, shell_);
  }

  tolvar::testing::TempDir dir_;
  const std::vector<core::models::ModelFile> real_table_ = core::models::model_files();
  std::shared_ptr<Areas> areas_ = build_areas(std::make_shared<engine::EventChannel>(), std::nullopt, std::nullopt);
  std::shared_ptr<CommandTasks> tasks_ = std::make_shared<CommandTasks>(2);
  std::shared_ptr<ui::testing::FakeAppHandle> app_ = std::make_shared<ui::testing::FakeAppHandle>();
  std::shared_ptr<const ShellObjects> shell_;
  std::mutex lock_;
  std::vector<UiEvent> events_;
  int relaunched_ = 0;
};

TEST_F(SetupCommands, WithoutASetupEveryCommandAnswersTheEmptyViewAndTheDialogStillWorks) {
  const std::string empty = engine::settings::setup_view_json(engine::settings::empty_setup_view()).dump();
  EXPECT_NE(empty.find(R"("download":{"total_mb":193,"progress":0.0,"status":"")"), std::string::npos) << empty;
  const std::vector<std::pair<std::string, json>> calls = {
      {"setup_view", json::object()},
      {"setup_inspect", {{"path", "/x"}}},
      {"setup_use_folder", {{"path", "/x"}, {"preset", 1}}},
      {"setup_start", json::object()},
      {"setup_retry", json::object()},
      {"setup_pause_toggle", json::object()},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(send(name, args), empty) << name;
  EXPECT_EQ(send("setup_use_folder", {{"path", "/x"}}), R"(rejected "command setup_use_folder missing required key preset")");

  // The dialog opens at the nearest folder that exists.
  app_->folder_answer = dir_ / "Music";
  EXPECT_EQ(send("setup_choose", {{"path", (dir_ / "no" / "such").string()}}), json((dir_ / "Music").string()).dump());
  app_->folder_answer.reset();
  EXPECT_EQ(send("setup_choose", {{"path", ""}}), "null");
  ASSERT_EQ(app_->dialogs.size(), 2u);
  EXPECT_EQ(app_->dialogs[0], (std::pair<std::string, fs::path>{"Where should Tolvar keep your music?", dir_.path()}));
  EXPECT_EQ(app_->dialogs[1].second, fs::path());
}

TEST_F(SetupCommands, ASetupWithItsModelsInPlaceTellsThePageAndRelaunchesOnce) {
  core::models::set_model_files({{"m.onnx", 3, ""}, {"t.json", 2, ""}});
  test_support::write_file(dir_ / "models" / "m.onnx", "abc");
  test_support::write_file(dir_ / "models" / "t.json", "{}");
  engine::Storage storage;
  storage.models = dir_ / "models";
  storage.data = dir_.path();
  storage.db = dir_ / "library.db";
  start_setup(areas_, storage, "http://127.0.0.1:9");
  start_setup(areas_, storage, "http://127.0.0.1:9");  // the cell is set once

  const std::string text = send("setup_view", json::object());
  const json view = json::parse(text);
  EXPECT_TRUE(view["opening"].get<bool>());
  EXPECT_TRUE(view["download"]["downloaded"].get<bool>());
  EXPECT_EQ(send("setup_start", json::object()), text);  // late: nothing changes
  std::lock_guard lock(lock_);
  EXPECT_EQ(relaunched_, 1);
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back().name, "setup_changed");
  EXPECT_EQ(events_.back().payload.rfind(R"({"download":{"downloaded":true,"error":"")", 0), 0u) << events_.back().payload;
}

}  // namespace
}  // namespace tolvar::ui
