#include "app/exit_sequence.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <regex>

#include "app/crash_handling.h"
#include "app/process_test_support.h"
#include "app/single_instance.h"
#include "base/clock.h"
#include "base/crash_report.h"
#include "base/log.h"
#include "base/version.h"
#include "core/testing/temp_dir.h"
#include "engine/startup_services.h"

namespace tolvar::app {
namespace {

using namespace testing_support;

// The exit's process-wide state as at start, and the log in a folder of the
// test's own.
class ExitTest : public ::testing::Test {
 protected:
  ExitTest() {
    detail::reset_exit_flags_for_test();
    engine::detail::reset_startup_services_for_test();
    base::set_log_path(dir_.path());
  }
  ~ExitTest() override {
    detail::reset_exit_flags_for_test();
    engine::detail::reset_startup_services_for_test();
    base::detail::reset_log_path_for_test();
  }

  std::vector<std::string> lines() const { return log_lines(dir_.path()); }

  ::tolvar::testing::TempDir dir_;
};

TEST_F(ExitTest, TheWatchdogSaysWhereTheExitIsStuck) {
  EXPECT_EQ(watchdog_message(5400ms, "discord"), "exit: still closing after 5 s, stuck at \"discord\": ending Tolvar");
  EXPECT_EQ(watchdog_message(5600ms, "store worker"),
            "exit: still closing after 6 s, stuck at \"store worker\" (its last job: idle): ending Tolvar");
  EXPECT_EQ(watchdog_message(35s, ""), "exit: still closing after 35 s, stuck at \"\": ending Tolvar");
}

// The watchdog woken 5 s after the exit began, on a clock that moves only
// while it pauses.
struct WatchdogRun {
  base::FakeClock clock;
  int pauses = 0;
  std::function<void()> on_pause;

  void run(ui::StagedUpdateCell& cell) {
    base::ScopedClock use(clock);
    const auto start = clock.steady_now();
    clock.advance(5s);
    exit_watchdog(start, 30s, cell, [&](std::chrono::milliseconds d) {
      ++pauses;
      clock.advance(d);
      if (on_pause) on_pause();
    });
  }
};

TEST_F(ExitTest, AWatchdogThatFindsTheSwapUnclaimedRunsItItself) {
  engine::set_exit_phase("store worker");
  ui::StagedUpdateCell cell;
  cell.staged = ui::StagedUpdate{"0.3.29"};
  WatchdogRun run;
  run.run(cell);

  EXPECT_EQ(run.pauses, 0);
  EXPECT_FALSE(cell.staged.has_value());  // taken out, swapped or not
  EXPECT_EQ(engine::current_exit_phase(), "relaunch");
  const auto logged = lines();
  ASSERT_GE(logged.size(), 3u);
  EXPECT_EQ(logged.front(),
            "exit: still closing after 5 s, stuck at \"store worker\" (its last job: idle): ending Tolvar");
  EXPECT_TRUE(logged[1].starts_with("update 0.3.29: swap failed, retried at the next start: ")) << logged[1];
  EXPECT_EQ(logged.back(), "exit: forced after 5.0 s");
}

TEST_F(ExitTest, AWatchdogThatFindsTheSwapClaimedWaitsForIt) {
  struct Case {
    const char* what;
    bool swap_done;                              // the exit's swap had finished already
    std::function<void(int pauses)> exit_moves;  // what the exit does while the watchdog waits
    int pauses;
    const char* forced;
  };
  const Case cases[] = {
      {"the swap never ends: up to the limit", false, [](int) {}, 300, "exit: forced after 35.0 s"},
      {"the exit reaches its last phase", false,
       [](int pauses) {
         if (pauses == 3) engine::set_exit_phase("exit");
       },
       3, "exit: forced after 5.3 s"},
      {"the swap is done", true, [](int) {}, 0, "exit: forced after 5.0 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    detail::reset_exit_flags_for_test();
    detail::claim_swap_for_test(c.swap_done);
    engine::set_exit_phase("update swap");
    ui::StagedUpdateCell cell;
    cell.staged = ui::StagedUpdate{"0.3.29"};

    WatchdogRun run;
    run.on_pause = [&] { c.exit_moves(run.pauses); };
    run.run(cell);
    EXPECT_EQ(run.pauses, c.pauses);
    EXPECT_TRUE(cell.staged.has_value());  // the exit's swap is left to the exit
    EXPECT_EQ(lines().back(), c.forced);
  }
}

TEST_F(ExitTest, ARequestedRelaunchStartsTheProgramAgainWithoutTheAppImagesVariables) {
  // The "program": a script that writes down what it was given.
  const fs::path out = dir_ / "relaunched.txt";
  const fs::path program = dir_ / "program.sh";
  write_whole_file(program, fmt::format("#!/bin/sh\nenv > '{0}.tmp'\nmv '{0}.tmp' '{0}'\n", out.string()));
  ::chmod(program.c_str(), 0755);

  // This process holds a data folder's lock, as the program does.
  const fs::path data = dir_ / "data";
  const auto held = try_instance_lock(data, std::nullopt);
  ASSERT_TRUE(held && *held);

  const std::string mount = (dir_ / "mount").string();
  const std::pair<const char*, std::string> vars[] = {
      {"APPIMAGE", program.string()},
      {"APPDIR", mount},
      {"ARGV0", "tolvar"},
      {"OWD", "/home"},
      {"TOLVAR_TEST_LIBRARY_PATH", mount + "/usr/lib:/usr/lib"},
      {"TOLVAR_TEST_KEPT", "kept"},
  };
  for (const auto& [name, value] : vars) ::setenv(name, value.c_str(), 1);

  EXPECT_FALSE(request_relaunch());
  EXPECT_TRUE(request_relaunch());  // noted already
  ui::StagedUpdateCell cell;
  swap_staged_update(cell);
  for (const auto& [name, value] : vars) ::unsetenv(name);

  ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
  const auto env = read_whole_file(out).value_or("");
  EXPECT_NE(env.find(fmt::format("\nTOLVAR_WAIT_PID={}\n", ::getpid())), std::string::npos) << env;
  EXPECT_NE(env.find("\nTOLVAR_TEST_KEPT=kept\n"), std::string::npos) << env;
  for (const char* gone : {"APPIMAGE=", "APPDIR=", "ARGV0=", "OWD=", "TOLVAR_TEST_LIBRARY_PATH="}) {
    EXPECT_EQ(env.find(std::string("\n") + gone), std::string::npos) << gone;
  }
  EXPECT_TRUE(has_line(lines(), "relaunching Tolvar"));
  EXPECT_EQ(engine::current_exit_phase(), "relaunch");
  EXPECT_FALSE(request_relaunch());  // the swap took the request

  // The lock was handed over: another holder can take it now.
  const pid_t other = fork_child({}, [&] {
    const auto taken = try_instance_lock(data, std::nullopt);
    return taken && *taken ? 0 : 1;
  });
  EXPECT_EQ(wait_child(other).code, 0);
}

// A clock whose steady time moves 350 ms at every reading: every exit phase
// then lasts long enough to be logged.
class TickingClock final : public base::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point{} + ticks_.fetch_add(1) * 350ms;
  }

 private:
  mutable std::atomic<std::int64_t> ticks_{1};
};

TEST_F(ExitTest, TheExitRunsItsPhasesInOrderAndLogsThem) {
  const fs::path data = dir_ / "data";
  const pid_t child = fork_child({{"TOLVAR_DATA", data.c_str()}}, [] {
    TickingClock clock;
    base::ScopedClock use(clock);
    if (!single_instance()) return 3;
    crash_setup();
    base::set_log_path(base::crash_folder().value());
    mark_instance_ready();
    run_exit_sequence(nullptr, std::make_shared<ui::StagedUpdateCell>());
    return engine::current_exit_phase() == "exit" ? 0 : 4;
  });
  const auto ended = wait_child(child);
  ASSERT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 0);

  std::vector<std::string> phases;
  std::string done;
  const std::regex took("exit: \"(.+)\" took ([0-9]+) ms");
  for (const auto& line : log_lines(data)) {
    std::smatch m;
    if (std::regex_match(line, m, took)) {
      phases.push_back(m[1]);
      EXPECT_GE(std::stoi(m[2]), 350) << line;
    }
    if (line.starts_with("exit: steps done in ")) done = line;
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"discord", "store worker", "sync", "file moves", "update swap",
                                              "relaunch"}));
  EXPECT_TRUE(std::regex_match(done, std::regex("exit: steps done in [0-9]+ ms"))) << done;
  EXPECT_EQ(read_whole_file(data / "instance.pid"), fmt::format("{} closing", child));
  EXPECT_TRUE(running_flags(data).empty());
}

TEST_F(ExitTest, AHangingExitIsEndedByTheWatchdogWithCodeZero) {
  const fs::path data = dir_ / "data";
  const pid_t child = fork_child({{"TOLVAR_DATA", data.c_str()}}, [] {
    if (!single_instance()) return 3;
    crash_setup();
    base::set_log_path(base::crash_folder().value());
    engine::set_exit_phase("store worker");
    spawn_exit_watchdog(50ms, std::make_shared<ui::StagedUpdateCell>());
    // The store worker never lets go.
    for (;;) std::this_thread::sleep_for(1h);
  });
  const auto ended = wait_child(child, 30s);
  ASSERT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 0);

  const auto logged = log_lines(data);
  EXPECT_TRUE(has_line(logged, "exit: still closing after 0 s, stuck at \"store worker\" (its last job: idle): "
                               "ending Tolvar"))
      << joined(logged);
  ASSERT_FALSE(logged.empty());
  EXPECT_TRUE(std::regex_match(logged.back(), std::regex(R"(exit: forced after [0-9]+\.[0-9] s)"))) << logged.back();
  EXPECT_TRUE(running_flags(data).empty());  // the next start won't take it for a crash
}

}  // namespace
}  // namespace tolvar::app
