#include "ui/inbox/inbox_area.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/files.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "engine/events.h"
#include "ui/inbox/view_text.h"
#include "ui/shell/areas.h"
#include "ui/shell/call_test_support.h"
#include "ui/shell/command_tasks.h"
#include "ui/shell/outbox.h"

namespace tolvar::ui {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test_support::write_file;
using testing::TestCall;

class InboxCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(inbox());
    auto state = std::make_shared<AppState>(AppState{"ready", "", "0.1.0", 0});
    areas_ = build_areas(std::make_shared<engine::EventChannel>(), db(), inbox());
    tasks_ = std::make_shared<CommandTasks>(1);
    shell_ = std::make_shared<const ShellObjects>(ShellObjects{state, areas_, tasks_, nullptr});
    auto store = core::store::Store::open(db());
    ASSERT_TRUE(store);
    for (const char* name : {"A/1.mp3", "A/2.mp3"}) {
      write_file(inbox() / name, "x");
      ASSERT_TRUE(store->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, 1, 1, 'new')",
                                      (inbox() / name).string()));
    }
    write_file(inbox() / "loose.mp3", "x");
    auto& engine = *areas_->inbox.engine;
    engine.db_path = db().string();
    engine.inbox_dir = inbox().string();
    engine.library_dir = (dir_.path() / "Library").string();
    engine.paths_resolved = true;
    // No album grouping: every file stays under "Not grouped yet".
    engine.grouping_running = true;
  }
  void TearDown() override { tasks_->stop(); }

  fs::path inbox() const { return dir_.path() / "Inbox"; }
  fs::path db() const { return dir_.path() / "library.db"; }

  std::string call(const std::string& name, const json& args) {
    TestCall t(name, args, shell_);
    if (!dispatch_inbox(std::move(t.call))) return "unknown";
    auto reply = t.responder->wait();
    if (!reply) return "no reply";
    return (reply->form == Reply::Form::Rejection ? "rejected " : "") + reply->body;
  }
  nlohmann::ordered_json view(std::uint64_t gen = 0, std::int32_t selected = -1, const std::string& query = "") {
    return nlohmann::ordered_json::parse(call("inbox_view", {{"filter", 0}, {"query", query}, {"selected", selected}, {"gen", gen}}));
  }

  tolvar::testing::TempDir dir_;
  std::shared_ptr<Areas> areas_;
  std::shared_ptr<CommandTasks> tasks_;
  std::shared_ptr<const ShellObjects> shell_;
};

TEST_F(InboxCommands, ArgumentsAreCheckedInOrder) {
  struct Case {
    std::string name;
    json args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"inbox_move_album", {{"key", "k"}}, "rejected \"command inbox_move_album missing required key confirmed\""},
      {"inbox_row_detail", {{"gen", -1}, {"row", 0}, {"id", 1}}, ""},
      {"inbox_row_detail", {{"gen", 0}, {"row", -1}, {"id", 1}}, "rejected \"stale\""},
      {"inbox_duplicate", {{"gen", 0}, {"row", 0}, {"id", 1}}, "rejected \"command inbox_duplicate missing required key action\""},
      {"inbox_save_and_file", {{"gen", 0}, {"row", 0}, {"id", 1}, {"title", "t"}, {"artist", "a"}},
       "rejected \"command inbox_save_and_file missing required key album\""},
      {"inbox_toggle_disc", {{"key", "k"}, {"disc", "2"}}, ""},
      {"inbox_nothing", json::object(), "unknown"},
  };
  for (const auto& c : cases) {
    const std::string answer = call(c.name, c.args);
    if (c.answer.empty()) {
      EXPECT_TRUE(answer.starts_with("rejected \"invalid args `")) << c.name << ": " << answer;
    } else {
      EXPECT_EQ(answer, c.answer) << c.name;
    }
  }
}

TEST_F(InboxCommands, TheViewAndRowsGuardedByItsGeneration) {
  ASSERT_EQ(call("inbox_refresh", {{"force", true}}), "true");
  auto v = view();
  EXPECT_EQ(v["gen"], 1);
  ASSERT_EQ(v["rows"].size(), 3u);
  EXPECT_EQ(v["folder"], "ok");
  EXPECT_EQ(v["folder_path"], inbox().string());
  EXPECT_EQ(v["file_inbox"], true);
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"rows", "albums", "watching", "query", "ready_count", "album_count",
                                            "todo_total", "total", "needs_count", "dupe_count", "error_count",
                                            "picked_count", "can_move", "selected", "gen", "filter", "waiting",
                                            "todo_all", "covers", "folder", "folder_path", "file_inbox"}));
  const auto first = v["rows"][0];
  const json address = {{"gen", 1}, {"row", 0}, {"id", first["id"]}};
  EXPECT_EQ(call("inbox_row_detail", address), R"({"status":null,"error_body":null,"can_act":null,"dupes":null,"can_swap":false})");
  // A newer view makes the old address stale, though the song sits where it was.
  auto again = view(1, 0);
  EXPECT_EQ(again["gen"], 2);
  EXPECT_EQ(again["selected"], 0);
  EXPECT_EQ(call("inbox_row_detail", address), "rejected \"stale\"");
  EXPECT_EQ(view(1, 0)["selected"], -1);  // an old generation's selection isn't honoured
  // The unscanned file passes with id -1.
  auto latest = view();
  std::int32_t loose = -1;
  for (const auto& r : latest["rows"])
    if (r["file"] == "loose.mp3") loose = r["idx"];
  const json loose_row = {{"gen", latest["gen"]}, {"row", loose}, {"id", -1}, {"title", "T"}, {"artist", "A"}, {"album", ""}};
  EXPECT_EQ(call("inbox_save_and_file", loose_row),
            R"({"kind":"refused","text":"Scan first: this file isn't in the library yet."})");
  EXPECT_EQ(call("inbox_move_ready", json::object()), R"({"kind":"nothing","text":""})");
  EXPECT_EQ(call("inbox_album", {{"key", "nope"}}), "null");
  auto detail = json::parse(call("inbox_album", {{"key", "~unscanned"}}));
  EXPECT_EQ(detail["sub"], "3 files · no match yet");
  EXPECT_EQ(detail["has_cover"], detail["cover_key"] != "");
}

TEST_F(InboxCommands, FoldersOpenOnlyInsideTheInbox) {
  const fs::path bin = dir_.path() / "bin";
  const fs::path seen = dir_.path() / "opened.txt";
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > '" + seen.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  struct Case {
    std::string path;
    std::string answer;
  };
  const std::string outside = "rejected \"Only folders inside the Inbox open from here.\"";
  const std::vector<Case> cases = {
      {inbox().string() + "/", "null"},
      {(inbox() / "A" / "..").string() + "/A", "null"},
      {(dir_.path() / "Inbox2").string(), outside},
      {(inbox() / ".." / "Library").string(), outside},
      {"/", outside},
  };
  for (const auto& c : cases) {
    fs::remove(seen);
    EXPECT_EQ(call("inbox_open_folder", {{"path", c.path}}), c.answer) << c.path;
    if (c.answer != "null") continue;
    // The opener runs on its own; wait for its note, with a generous bound.
    for (int i = 0; i < 200 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(test_support::read_file(seen), c.path + "|1");
  }
  ::setenv("PATH", old_path.c_str(), 1);
  areas_->inbox.inbox_folder.reset();
  EXPECT_EQ(call("inbox_open_folder", {{"path", inbox().string()}}), "rejected \"No Inbox folder is set.\"");
}

TEST_F(InboxCommands, EngineEventsBecomePageEvents) {
  HandlerContext context{*areas_};
  auto names = [](const std::vector<UiEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name + " " + e.payload);
    return out;
  };
  using engine::EngineEvent;
  EXPECT_EQ(names(inbox_events(AreaEvent{EngineEvent(EngineEvent::InboxEnded{
                                   EngineEvent::InboxEnded::Action::duplicate, false, "Swapping done"})},
                               context)),
            (std::vector<std::string>{R"(inbox_ended {"action":"duplicate","text":"Swapping done","failed":false})",
                                      "inbox_changed {}"}));
  const EngineEvent removed(EngineEvent::LibraryNotice{EngineEvent::LibraryNotice::Removed{true, false, "Removed."}});
  EXPECT_TRUE(inbox_events(AreaEvent{removed}, context).empty());  // not this screen's removal
  areas_->inbox.removing = true;
  EXPECT_EQ(names(inbox_events(AreaEvent{removed}, context)),
            (std::vector<std::string>{R"(inbox_removed {"ok":true,"failed":false,"message":"Removed."})",
                                      "inbox_changed {}"}));
  EXPECT_FALSE(areas_->inbox.removing);
  EXPECT_EQ(names(inbox_events(AreaEvent{EngineEvent(EngineEvent::InboxGrouped{})}, context)),
            std::vector<std::string>{"inbox_changed {}"});
  EXPECT_EQ(areas_->inbox.screen.cover_version, 1u);
}

}  // namespace
}  // namespace tolvar::ui

namespace tolvar::ui {
namespace {

TEST(InboxViewText, WritesValidJsonFromAnyText) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\tc\x01", R"("a\nb\tc\u0001")"},
      {"caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d", "\"caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
      {"cut \xe2\x80", "\"cut \xef\xbf\xbd\""},
      {"kept \xef\xbf\xbd", "\"kept \xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    JsonText out;
    out.string(c.in);
    EXPECT_EQ(out.text(), c.out) << c.in;
    EXPECT_NO_THROW((void)nlohmann::json::parse(out.text())) << c.in;
  }
  JsonText nested;
  nested.open().open_array("a").open().field("x", std::int64_t{1}).close().open().close().close_array();
  nested.field("b", true).raw("c", "{}").close();
  EXPECT_EQ(nested.text(), R"({"a":[{"x":1},{}],"b":true,"c":{}})");
}

}  // namespace
}  // namespace tolvar::ui
