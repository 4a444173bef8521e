#include "app/crash_handling.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "app/process_test_support.h"
#include "base/clock.h"
#include "base/crash_report.h"
#include "base/thread.h"
#include "base/version.h"
#include "core/testing/temp_dir.h"
#include "engine/startup_services.h"

namespace tolvar::app {

// Named here so that a backtrace taken inside it has a qualified name to show.
[[gnu::noinline]] std::string backtrace_probe() { return base::capture_backtrace(); }

namespace {

using namespace testing_support;

constexpr std::string_view kKilled = "no details (ended without a crash report: killed, or a fast-fail abort)";

TEST(CheckLastSession, TellsHowTheLastSessionEnded) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // left in the crashes folder
    LastSession session;
    std::vector<std::string> kept;  // what stays beside the new flag
  };
  const Case cases[] = {
      {"a clean end", {}, {}, {}},
      {"killed: a flag without a note",
       {{"running-41.flag", "Tolvar 0.3.28 started 1"}},
       {"Tolvar closed without shutting down (a crash, a forced close or power loss).",
        fmt::format("Last session crashed: {}", kKilled)},
       {}},
      {"a crash: a flag and a note",
       {{"running-41.flag", ""}, {"last-crash.txt", "  panic on 'store': boom \n"}},
       {"panic on 'store': boom. Details are in tolvar.log.", "Last session crashed: panic on 'store': boom"},
       {}},
      {"a note without a flag is dropped", {{"last-crash.txt", "panic on 'x': y"}}, {}, {}},
      {"two flags make one report; other names stay",
       {{"running-41.flag", ""}, {"running-+42.flag", ""}, {"running-abc.flag", ""}, {"notes.txt", ""}},
       {"Tolvar closed without shutting down (a crash, a forced close or power loss).",
        fmt::format("Last session crashed: {}", kKilled)},
       {"notes.txt", "running-abc.flag"}},
      {"a flag beyond 32 bits is no flag", {{"running-4294967296.flag", ""}}, {}, {"running-4294967296.flag"}},
      {"a note that isn't text counts as none",
       {{"running-41.flag", ""}, {"last-crash.txt", "caf\xE9"}},
       {"Tolvar closed without shutting down (a crash, a forced close or power loss).",
        fmt::format("Last session crashed: {}", kKilled)},
       {}},
  };
  base::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  base::ScopedClock use(clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine::detail::reset_startup_services_for_test();
    ::tolvar::testing::TempDir dir;
    const fs::path crashes = dir / "crashes";
    fs::create_directories(crashes);
    for (const auto& [name, text] : c.files) write_whole_file(crashes / name, text);

    EXPECT_EQ(check_last_session(crashes, 7, "0.3.28"), c.session);

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(crashes)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    auto expected = c.kept;
    expected.push_back("running-7.flag");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(read_whole_file(crashes / "running-7.flag"), "Tolvar 0.3.28 started 1700000000");
    EXPECT_EQ(engine::last_session_reason(), c.session.reason.value_or(""));
  }
  engine::detail::reset_startup_services_for_test();
}

TEST(CheckLastSession, MakesTheCrashesFolderWhenItIsGone) {
  ::tolvar::testing::TempDir dir;
  EXPECT_EQ(check_last_session(dir / "crashes", 9, "0.3.28"), LastSession{});
  EXPECT_TRUE(fs::exists(dir / "crashes" / "running-9.flag"));
  engine::detail::reset_startup_services_for_test();
}

TEST(Backtrace, NamesTheFramesDemangled) {
  const auto text = backtrace_probe();
  EXPECT_NE(text.find("tolvar::app::backtrace_probe"), std::string::npos) << text;
}

// One way a thread can fail unexpectedly, in a child process set up as the
// program sets itself up.
struct Failure {
  const char* what;
  std::function<void()> fail;  // run on thread "crasher"
  bool process_ends;           // else the thread alone ends
  int signal;                  // that ends the process, when it does
  std::string message;         // as the report shows it
};

[[gnu::noinline]] void throw_broken_promise() { throw std::runtime_error("broken promise"); }
// An exception may not leave a noexcept function: std::terminate.
[[gnu::noinline]] void call_noexcept(void (*f)()) noexcept { f(); }

TEST(CrashHandling, AFailureLeavesItsReportAndTheNextStartTellsOfIt) {
  const Failure failures[] = {
      {"a fatal signal", [] { std::raise(SIGSEGV); }, true, SIGSEGV, "fatal signal 11 (SIGSEGV)"},
      {"an exception nobody catches", [] { call_noexcept(throw_broken_promise); }, true, SIGABRT, "broken promise"},
      {"a named thread's failure", [] { throw std::runtime_error("boom\nsecond line"); }, false, 0, "boom\nsecond line"},
      {"a failure that isn't text", [] { throw 42; }, false, 0, "(non-text panic payload)"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    ::tolvar::testing::TempDir dir;
    const fs::path data = dir / "data";
    const pid_t child = fork_child({{"TOLVAR_DATA", data.c_str()}}, [&] {
      base::set_app_version("0.3.28");
      crash_setup();
      auto crasher = base::spawn_named("crasher", f.fail);
      crasher.join();
      return 0;  // the thread failed alone; the running flag stays, as after a crash
    });
    const auto ended = wait_child(child);
    if (f.process_ends) {
      EXPECT_EQ(ended.signal, f.signal);
    } else {
      EXPECT_TRUE(ended.exited);
      EXPECT_EQ(ended.code, 0);
    }

    const auto lines = log_lines(data);
    const auto first = std::find(lines.begin(), lines.end(), fmt::format("CRASH panic on thread 'crasher': {}",
                                                                          f.message.substr(0, f.message.find('\n'))));
    ASSERT_NE(first, lines.end()) << joined(lines);
    ASSERT_GT(lines.end() - first, 5) << joined(lines);
    std::size_t at = first - lines.begin() + (f.message.find('\n') != std::string::npos ? 1 : 0);
    EXPECT_TRUE(lines[at + 1].starts_with("  at ")) << lines[at + 1];
    EXPECT_TRUE(lines[at + 2].starts_with("  Tolvar 0.3.28 · linux · GPU: not set up yet · library worker: idle · exe: "))
        << lines[at + 2];
    EXPECT_EQ(lines[at + 3], "  raw frames: ");
    EXPECT_EQ(lines[at + 4], "  backtrace:");
    EXPECT_NE(joined(lines).find("::"), std::string::npos) << "frames unnamed:\n" << joined(lines);

    const std::string note = fmt::format("panic on 'crasher': {}", base::crash_summary(f.message));
    EXPECT_EQ(read_whole_file(data / "crashes" / "last-crash.txt"), note);
    EXPECT_EQ(running_flags(data), std::vector<std::string>{fmt::format("running-{}.flag", child)});

    // The next start tells of it, and ends cleanly itself.
    const auto next = run_program(data);
    ASSERT_TRUE(next.ended.exited) << next.err;
    EXPECT_EQ(next.ended.code, 0);
    const auto after = log_lines(data);
    EXPECT_TRUE(has_line(after, fmt::format("Last session crashed: {}", note))) << joined(after);
    EXPECT_FALSE(fs::exists(data / "crashes" / "last-crash.txt"));
    EXPECT_TRUE(running_flags(data).empty());
  }
}

TEST(CrashHandling, WithoutADataFolderNothingIsSetUp) {
  const pid_t child = fork_child({{"TOLVAR_DATA", nullptr}, {"XDG_DATA_HOME", nullptr}, {"HOME", nullptr}}, [] {
    crash_setup();
    return base::crash_folder().has_value() ? 1 : 0;
  });
  const auto ended = wait_child(child);
  ASSERT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 0);
}

}  // namespace
}  // namespace tolvar::app
