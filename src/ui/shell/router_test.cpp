#include "ui/shell/router.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ui/shell/areas.h"
#include "ui/shell/catalogue.h"
#include "ui/shell/call_test_support.h"
#include "ui/shell/command_tasks.h"
#include "ui/shell/hang_watch.h"

namespace tolvar::ui {
namespace {

using nlohmann::json;
using testing::TestCall;

TEST(RouterTable, HasTheTwentyTwoRowsInOrder) {
  std::vector<std::string_view> prefixes;
  for (const auto& row : router_table()) prefixes.push_back(row.prefix);
  EXPECT_THAT(prefixes, ::testing::ElementsAre("app_", "bench_", "hang_", "player_", "library_", "inbox_", "inbox2_",
                                               "tags_", "settings_", "galaxy_", "account_", "listen_", "presence_",
                                               "setup_", "art_", "visuals_", "visualiser_", "feedback_", "discover_",
                                               "mini_", "plugins_", "listens_"));
}

// Which row's dispatcher got the call: rows record their 1-based number.
int hit_row = 0;
bool take_calls = true;
template <int Row>
bool record(Call) {
  hit_row = Row;
  return take_calls;
}

std::vector<RouteEntry> recording_table() {
  auto table = router_table();
  constexpr std::array<bool (*)(Call), 22> recorders = {
      record<1>,  record<2>,  record<3>,  record<4>,  record<5>,  record<6>,  record<7>,  record<8>,
      record<9>,  record<10>, record<11>, record<12>, record<13>, record<14>, record<15>, record<16>,
      record<17>, record<18>, record<19>, record<20>, record<21>, record<22>};
  for (std::size_t i = 0; i < table.size(); ++i) table[i].dispatcher = recorders[i];
  return table;
}

TEST(RouteCommand, TheFirstRowWhosePrefixBeginsTheNameGetsIt) {
  auto table = recording_table();
  struct Case {
    std::string name;
    int row;  // 0: no row
  };
  for (const auto& c : std::vector<Case>{{"app_state", 1},
                                         {"hang_beat", 3},
                                         {"inbox_view", 6},
                                         {"inbox2_view", 7},
                                         {"visuals_view", 16},
                                         {"visualiser_view", 17},
                                         {"listen_status", 12},
                                         {"listens_state", 22},
                                         {"tags_", 8},
                                         {"App_state", 0},
                                         {"app", 0},
                                         {"", 0},
                                         {"plugin:window|close", 0}}) {
    hit_row = 0;
    TestCall t(c.name, json::object());
    EXPECT_EQ(route_command(table, std::move(t.call)), c.row != 0) << c.name;
    EXPECT_EQ(hit_row, c.row) << c.name;
  }
}

TEST(RouteCommand, ADispatcherThatDoesntKnowTheNameEndsTheSearch) {
  auto table = recording_table();
  take_calls = false;
  hit_row = 0;
  TestCall t("inbox_nothing", json::object());
  EXPECT_FALSE(route_command(table, std::move(t.call)));
  EXPECT_EQ(hit_row, 6);
  take_calls = true;
  EXPECT_EQ(command_not_found("tags_"), "Command tags_ not found");
}

// The real table, with the shell's objects and a real command run time.
class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = std::make_shared<AppState>(AppState{"failed", "The library couldn't be opened.", "0.3.28", 0});
    areas_ = build_areas(std::make_shared<engine::EventChannel>(), std::nullopt, std::nullopt);
    tasks_ = std::make_shared<CommandTasks>(2);
    shell_ = std::make_shared<const ShellObjects>(ShellObjects{state, areas_, tasks_, nullptr});
  }
  void TearDown() override { tasks_->stop(); }

  // The reply's form and body, or "unrouted".
  std::string send(const std::string& name, const json& args) {
    TestCall t(name, args, shell_);
    if (!route_command(table_, std::move(t.call))) return "unrouted";
    auto reply = t.responder->wait();
    if (!reply) return "no reply";
    return (reply->form == Reply::Form::Rejection ? "rejected " : "") + reply->body;
  }

  std::vector<RouteEntry> table_ = router_table();
  std::shared_ptr<Areas> areas_;
  std::shared_ptr<CommandTasks> tasks_;
  std::shared_ptr<const ShellObjects> shell_;
};

TEST_F(ShellCommands, AppRowAnswersFromTheShellsState) {
  EXPECT_EQ(send("app_state", json::object()),
            R"({"start":"failed","note":"The library couldn't be opened.","version":"0.3.28","start_in":0})");
  const json about = json::parse(send("app_about", json::object()));
  EXPECT_EQ(about["version"], "0.3.28");
  ASSERT_EQ(about["credits"].size(), 18u);
  EXPECT_EQ(about["credits"][7].dump(), R"({"lic":"Public domain","n":"SQLite","url":"https://sqlite.org","what":"Library store"})");
  EXPECT_EQ(send("app_open_credit", {{"i", 18}}), R"(rejected "not a credit")");
  EXPECT_EQ(send("app_update", json::object()), "null");
  {
    std::lock_guard lock(areas_->core.staged_update->lock);
    areas_->core.staged_update->staged = StagedUpdate{"0.3.29"};
  }
  EXPECT_EQ(send("app_update", json::object()), R"("0.3.29")");
  EXPECT_EQ(send("app_open_credit", {{"i", -1}}),
            R"(rejected "invalid args `i` for command `app_open_credit`: invalid value: integer `-1`, expected u64")");
  EXPECT_EQ(send("app_nothing", json::object()), "unrouted");
  // The cover-art chooser's commands are known and checked, and refused for now.
  EXPECT_EQ(send("art_pick", {{"k", 1}}), R"(rejected "not yet")");
  EXPECT_EQ(send("art_open", json::object()), R"(rejected "command art_open missing required key id")");
}

TEST_F(ShellCommands, BenchAndHangRows) {
  EXPECT_EQ(send("bench_finish", {{"result", nullptr}}), "null");
  EXPECT_EQ(send("bench_finish", json::object()), R"(rejected "command bench_finish missing required key result")");

  auto before = page_beat_state().beats;
  EXPECT_EQ(send("hang_beat", {{"visible", "true"}, {"screen", "library"}}),
            R"(rejected "invalid args `visible` for command `hang_beat`: invalid type: string \"true\", expected a boolean")");
  EXPECT_EQ(page_beat_state().beats, before);
  EXPECT_EQ(send("hang_beat", {{"visible", true}}), R"(rejected "command hang_beat missing required key screen")");
  EXPECT_EQ(send("hang_beat", {{"visible", true}, {"screen", "galaxy"}}), "null");
  auto after = page_beat_state();
  EXPECT_EQ(after.beats, before + 1);
  EXPECT_TRUE(after.visible);
  EXPECT_EQ(after.screen, "galaxy");
}

// A sample value of an argument's table type.
json sample(const ArgSpec& arg) {
  json value;
  switch (arg.type) {
    case ArgType::Boolean:
      value = true;
      break;
    case ArgType::String:
      value = "x";
      break;
    case ArgType::Any:
      value = nullptr;
      break;
    default:
      value = 0;
  }
  if (arg.array == 0) return value;
  json list = json::array();
  for (int i = 0; i < std::max(arg.array, 1); ++i) list.push_back(value);
  return list;
}

// Every command of the catalogue reaches its dispatcher under its table
// name, and its handler reads the keys the table gives it: a call carrying
// exactly the table's arguments is never refused for an argument.
TEST_F(ShellCommands, EveryTableRowIsRoutedAndItsHandlerReadsTheTablesKeys) {
  for (const auto& area : kCatalogue) {
    for (const auto& command : area.commands) {
      if (command.name == "app_restart") continue;  // it would end the run
      json args = json::object();
      for (std::size_t i = 0; i < command.arg_count(); ++i) args[std::string(command.args[i].key)] = sample(command.args[i]);
      const std::string answer = send(std::string(command.name), args);
      EXPECT_NE(answer, "unrouted") << command.name;
      EXPECT_EQ(answer.find("missing required key"), std::string::npos) << command.name << ": " << answer;
      EXPECT_EQ(answer.find("invalid args"), std::string::npos) << command.name << ": " << answer;
    }
  }
}

}  // namespace
}  // namespace tolvar::ui
