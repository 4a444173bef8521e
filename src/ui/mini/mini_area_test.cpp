#include "ui/mini/mini_area.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ui/shell/areas.h"
#include "ui/shell/call_test_support.h"
#include "ui/shell/command_tasks.h"
#include "ui/shell/fake_app_handle.h"
#include "ui/shell/router.h"

namespace tolvar::ui {
namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ui::testing::TestCall;

class MiniCommands : public ::testing::Test {
 protected:
  MiniCommands() {
    auto state = std::make_shared<AppState>(AppState{"ready", "", "0.1.0", 0});
    shell_ = std::make_shared<const ShellObjects>(ShellObjects{state, areas_, tasks_, app_});
  }
  ~MiniCommands() override { tasks_->stop(); }

  std::string send(const std::string& name, const json& args) {
    return ui::testing::routed_answer(name, args, shell_);
  }

  std::shared_ptr<Areas> areas_ = build_areas(std::make_shared<engine::EventChannel>(), std::nullopt, std::nullopt);
  std::shared_ptr<CommandTasks> tasks_ = std::make_shared<CommandTasks>(2);
  std::shared_ptr<ui::testing::FakeAppHandle> app_ = std::make_shared<ui::testing::FakeAppHandle>();
  std::shared_ptr<const ShellObjects> shell_;
};

TEST_F(MiniCommands, AnswersNullWithoutWindowStepsAndChecksArguments) {
  struct Case {
    const char* name;
    json args;
    const char* answer;  // "rejected" stands for any refusal by the argument check
  };
  const Case cases[] = {
      {"mini_toggle", json::object(), "null"},
      {"mini_close", json::object(), "null"},
      {"mini_hover", {{"inside", true}, {"reduce", false}}, "null"},
      {"mini_toggle_size", {{"reduce", true}}, "null"},
      {"mini_hover", {{"inside", "yes"}, {"reduce", false}}, "rejected"},
      {"mini_hover", {{"inside", true}}, "rejected"},
      {"mini_toggle_size", json::object(), "rejected"},
  };
  for (const auto& c : cases) {
    const auto got = send(c.name, c.args);
    if (std::string(c.answer) == "rejected") {
      EXPECT_THAT(got, ::testing::StartsWith("rejected ")) << c.name << " " << c.args.dump();
    } else {
      EXPECT_EQ(got, c.answer) << c.name << " " << c.args.dump();
    }
  }
  EXPECT_THAT(app_->presented, IsEmpty());
}

TEST_F(MiniCommands, OpenFullRaisesOnlyTheMainWindow) {
  EXPECT_EQ(send("mini_open_full", json::object()), "null");
  EXPECT_EQ(send("mini_open_full", json::object()), "null");
  EXPECT_THAT(app_->presented, ElementsAre("main", "main"));
}

TEST_F(MiniCommands, CloseAndOpenFullWaitForARunOfWindowSteps) {
  std::unique_lock held(areas_->window_step_lock);
  TestCall close("mini_close", json::object(), shell_);
  TestCall open("mini_open_full", json::object(), shell_);
  auto close_reply = close.responder;
  auto open_reply = open.responder;
  ASSERT_TRUE(route_command(router_table(), std::move(close.call)));
  ASSERT_TRUE(route_command(router_table(), std::move(open.call)));
  // While the run holds the lock neither answers and nothing is raised.
  EXPECT_FALSE(close_reply->wait(std::chrono::seconds(0)));
  EXPECT_THAT(app_->presented, IsEmpty());
  held.unlock();
  ASSERT_TRUE(close_reply->wait());
  ASSERT_TRUE(open_reply->wait());
  EXPECT_THAT(app_->presented, ElementsAre("main"));
}

TEST(MiniCloseThread, WaitsForTheLockThenLetsTheHandleGo) {
  auto areas = build_areas(std::make_shared<engine::EventChannel>(), std::nullopt, std::nullopt);
  auto app = std::make_shared<ui::testing::FakeAppHandle>();
  std::weak_ptr<AppHandle> watch = app;
  mini_close_thread(std::move(app), areas);
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(areas->window_step_lock.try_lock());
  areas->window_step_lock.unlock();
}

}  // namespace
}  // namespace tolvar::ui
