#include "app/app_main.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <stdexcept>

#include "app/context_thread.h"
#include "app/process_test_support.h"
#include "app/update_service.h"
#include "base/log.h"
#include "core/testing/temp_dir.h"

namespace tolvar::app {
namespace {

using namespace testing_support;

TEST(SqliteLogHook, LogsOnlyBusyAndLocked) {
  ::tolvar::testing::TempDir dir;
  base::set_log_path(dir.path());
  const std::pair<int, bool> codes[] = {{5, true}, {261, true}, {6, true}, {262, true},
                                        {1, false}, {11, false}, {14, false}, {0, false}};
  for (const auto& [code, logged] : codes) sqlite_log_hook(code, fmt::format("message {}", code));
  base::detail::reset_log_path_for_test();

  std::vector<std::string> expected;
  for (const auto& [code, logged] : codes) {
    if (logged) expected.push_back(fmt::format("sqlite {0}: message {0}", code));
  }
  EXPECT_EQ(log_lines(dir.path()), expected);
}

TEST(Program, AFirstStartWaitsForSetupAndEndsCleanlyWhenNoWindowCanOpen) {
  ::tolvar::testing::TempDir dir;
  const fs::path data = dir / "data";
  const auto run = run_program(data);
  ASSERT_TRUE(run.ended.exited) << run.err;
  EXPECT_EQ(run.ended.code, 0);

  const auto lines = log_lines(data);
  for (const char* line : {"discord presence off",
                           "first run: no storage folder chosen yet; the UI's setup screen picks it",
                           "Tolvar 0.3.28: the window couldn't be opened (tolvar.log says why)."}) {
    EXPECT_TRUE(has_line(lines, line)) << line << "\n" << joined(lines);
  }
  EXPECT_TRUE(has_line_starting(lines, "exit: steps done in ")) << joined(lines);
  EXPECT_NE(run.err.find("\nTolvar 0.3.28: the window couldn't be opened (tolvar.log says why).\n"), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(data / "library.db"));  // no engine before set-up
  EXPECT_EQ(read_whole_file(data / "instance.pid"), fmt::format("{} closing", run.pid));
  EXPECT_TRUE(fs::is_directory(data / "crashes"));
  EXPECT_TRUE(running_flags(data).empty());
}

TEST(Program, TheDevelopmentStoreStartsTheEngine) {
  ::tolvar::testing::TempDir dir;
  const fs::path data = dir / "data";
  const auto run = run_program(data, {{"TOLVAR_DB", (dir / "data" / "dev.db").string()}});
  ASSERT_TRUE(run.ended.exited) << run.err;
  EXPECT_EQ(run.ended.code, 0);

  const auto lines = log_lines(data);
  EXPECT_TRUE(has_line(lines, "— Tolvar 0.3.28 started —")) << joined(lines);
  EXPECT_FALSE(has_line_starting(lines, "first run")) << joined(lines);
  EXPECT_FALSE(has_line_starting(lines, "the listening models")) << joined(lines);
  EXPECT_TRUE(has_line_starting(lines, "exit: steps done in ")) << joined(lines);
  EXPECT_TRUE(fs::exists(data / "dev.db"));
  EXPECT_TRUE(running_flags(data).empty());
}

TEST(Program, AModelFileOfTheWrongSizeAsksForTheDownload) {
  ::tolvar::testing::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data / "models");
  write_whole_file(data / "settings.json", fmt::format(R"({{"music_root":"{}"}})", (dir / "music").string()));
  // One byte too long.
  write_whole_file(data / "models" / "mert-v1-95m-int8.onnx", "");
  fs::resize_file(data / "models" / "mert-v1-95m-int8.onnx", 122218254 + 1);

  const auto run = run_program(data);
  ASSERT_TRUE(run.ended.exited) << run.err;
  EXPECT_EQ(run.ended.code, 0);
  const auto lines = log_lines(data);
  const auto asks = std::count_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.starts_with("the listening models"); });
  EXPECT_EQ(asks, 1) << joined(lines);
  EXPECT_TRUE(has_line(lines, fmt::format("the listening models aren't all in {}: the UI offers the download",
                                          (data / "models").string())))
      << joined(lines);
  EXPECT_FALSE(fs::exists(data / "library.db"));
}

TEST(Updates, AreConsideredOnlyForAnAppImageThatAllowsThem) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    const char* program;
    std::vector<std::string> arguments;
    bool enabled;
  };
  const Case cases[] = {
      {"not an AppImage", {}, "/opt/tolvar/tolvar", {"tolvar"}, false},
      {"an AppImage", {{"APPIMAGE", "/home/u/Tolvar.AppImage"}}, "/tmp/.mount_x/usr/bin/tolvar", {"tolvar"}, true},
      {"a developer's build", {{"APPIMAGE", "/a"}}, "/src/tolvar/target/release/tolvar", {"tolvar"}, false},
      {"\"target\" only inside a name", {{"APPIMAGE", "/a"}}, "/src/targets/tolvar", {"tolvar"}, true},
      {"switched off by argument", {{"APPIMAGE", "/a"}}, "/b/tolvar", {"tolvar", "--no-update"}, false},
      {"switched off by the environment", {{"APPIMAGE", "/a"}, {"TOLVAR_NO_UPDATE", ""}}, "/b/tolvar", {"tolvar"},
       false},
  };
  for (const auto& c : cases) {
    const base::MapEnv env(c.env);
    EXPECT_EQ(updates_enabled_for(env, c.program, c.arguments), c.enabled) << c.what;
  }
}

TEST(ContextThread, RunsOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  ASSERT_TRUE(run_with_big_stack([&] {
    pthread_attr_t attr;
    ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
    ASSERT_EQ(::pthread_attr_getstacksize(&attr, &stack), 0);
    ::pthread_attr_destroy(&attr);
  }));
  EXPECT_GE(stack, kContextStackBytes);
}

TEST(ContextThread, AFailedContextEndsTheProgramWithCode101) {
  ::tolvar::testing::TempDir dir;
  const fs::path err = dir / "stderr.txt";
  const pid_t child = fork_child({}, [&] {
    std::freopen(err.c_str(), "w", stderr);
    (void)build_generated_context([]() -> ui::GeneratedContext { throw std::runtime_error("no icon"); });
    return 0;
  });
  const auto ended = wait_child(child);
  ASSERT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 101);
  const auto text = read_whole_file(err).value_or("");
  EXPECT_NE(text.find("CRASH panic on thread 'context': no icon"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("tolvar: the generated application context failed while it was being created\n"))
      << text;
}

}  // namespace
}  // namespace tolvar::app
