#include "base/testing/files.h"
#include "base/log.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clock.h"

namespace tolvar::base {
namespace {

using ::tolvar::test_support::read_file;
using ::tolvar::test_support::write_file;

namespace fs = std::filesystem;
using testing::MatchesRegex;

// The file line's time: "2024-05-01 13:45:12.345".
constexpr const char* kStamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    detail::reset_log_path_for_test();
    std::string tmpl = testing::TempDir() + "tolvar-log-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    log_ = dir_ / "tolvar.log";
  }
  void TearDown() override {
    detail::reset_log_path_for_test();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Logs `message` and returns what reached standard error.
  static std::string logged_stderr(const std::string& message) {
    testing::internal::CaptureStderr();
    log_line(message);
    return testing::internal::GetCapturedStderr();
  }

  fs::path dir_;
  fs::path log_;
};

TEST_F(LogTest, WritesStderrLineAndAppendsTimestampedFileLine) {
  set_log_path(dir_);
  EXPECT_EQ(logged_stderr("store: opened"), "tolvar: store: opened\n");
  EXPECT_EQ(logged_stderr("ui: ready"), "tolvar: ui: ready\n");

  EXPECT_THAT(read_file(log_), MatchesRegex(fmt::format("{0} store: opened\n{0} ui: ready\n", kStamp)));
}

TEST_F(LogTest, FileTimeComesFromTheClockWithZeroPaddedMilliseconds) {
  FakeClock fake(std::chrono::system_clock::time_point(std::chrono::seconds(1714571112) +
                                                       std::chrono::milliseconds(7)));
  ScopedClock scoped(fake);
  set_log_path(dir_);
  logged_stderr("perf: scan 12 ms");

  EXPECT_THAT(read_file(log_),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.007 perf: scan 12 ms\n"));
}

TEST_F(LogTest, MessageBeforeSetLogPathStaysOnStderrOnly) {
  EXPECT_EQ(logged_stderr("paths: early"), "tolvar: paths: early\n");
  EXPECT_FALSE(fs::exists(log_));

  set_log_path(dir_);
  logged_stderr("paths: later");
  EXPECT_THAT(read_file(log_), MatchesRegex(fmt::format("{} paths: later\n", kStamp)));
}

TEST_F(LogTest, SettingThePathAgainMovesLaterMessages) {
  fs::path second = dir_ / "second";
  fs::create_directory(second);

  set_log_path(dir_);
  logged_stderr("a: one");
  set_log_path(second);
  logged_stderr("a: two");

  EXPECT_THAT(read_file(log_), MatchesRegex(fmt::format("{} a: one\n", kStamp)));
  EXPECT_THAT(read_file(second / "tolvar.log"), MatchesRegex(fmt::format("{} a: two\n", kStamp)));
}

TEST_F(LogTest, MultiLineMessageIsWrittenAsGiven) {
  set_log_path(dir_);
  EXPECT_EQ(logged_stderr("store: failed\n  at step two"), "tolvar: store: failed\n  at step two\n");

  // Only the first of the two file lines carries the time.
  EXPECT_THAT(read_file(log_), MatchesRegex(fmt::format("{} store: failed\n  at step two\n", kStamp)));
}

TEST_F(LogTest, RotatesOnlyWhenOverOneMillionBytes) {
  struct Case {
    std::size_t size;
    bool rotates;
  };
  for (const Case c : {Case{999'999, false}, Case{1'000'000, false}, Case{1'000'001, true}}) {
    SCOPED_TRACE(c.size);
    const std::string before(c.size, 'x');
    write_file(log_, before);
    write_file(dir_ / "tolvar.log.1", "old generation\n");

    set_log_path(dir_);
    logged_stderr("store: next");

    std::string now = read_file(log_);
    std::string old = read_file(dir_ / "tolvar.log.1");
    if (c.rotates) {
      EXPECT_EQ(old, before);  // the earlier .1 is replaced
      EXPECT_THAT(now, MatchesRegex(fmt::format("{} store: next\n", kStamp)));
    } else {
      EXPECT_EQ(old, "old generation\n");
      ASSERT_GT(now.size(), before.size());
      EXPECT_EQ(now.substr(0, before.size()), before);
      EXPECT_THAT(now.substr(before.size()), MatchesRegex(fmt::format("{} store: next\n", kStamp)));
    }
    EXPECT_FALSE(fs::exists(dir_ / "tolvar.log.1.1"));
  }
}

TEST_F(LogTest, UnwritableLogFileLeavesStderrAndRaisesNothing) {
  write_file(dir_ / "plain-file", "not a folder\n");
  fs::create_directory(dir_ / "dir-named-log");
  fs::create_directory(dir_ / "dir-named-log" / "tolvar.log");

  for (const fs::path& folder : {dir_ / "missing", dir_ / "plain-file", dir_ / "dir-named-log"}) {
    SCOPED_TRACE(folder.string());
    set_log_path(folder);
    std::string err;
    EXPECT_NO_THROW(err = logged_stderr("settings: saved"));
    EXPECT_EQ(err, "tolvar: settings: saved\n");
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_TRUE(fs::is_directory(dir_ / "dir-named-log" / "tolvar.log"));
}

TEST_F(LogTest, NewFileTakesItsModeFromTheUmask) {
  mode_t previous = ::umask(027);
  set_log_path(dir_);
  logged_stderr("exit: done");
  ::umask(previous);

  struct stat st{};
  ASSERT_EQ(::stat(log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(LogTest, MessagesFromManyThreadsStayWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kEach = 100;
  const std::string padding(300, '-');
  set_log_path(dir_);

  testing::internal::CaptureStderr();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &padding] {
        for (int i = 0; i < kEach; ++i) log_line(fmt::format("test: {} {} {}", t, i, padding));
      });
    }
  }
  testing::internal::GetCapturedStderr();

  std::istringstream lines(read_file(log_));
  std::string line;
  std::vector<int> next(kThreads, 0);
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_THAT(line, MatchesRegex(fmt::format("{} test: [0-9]+ [0-9]+ {}", kStamp, padding)));
    int t = 0;
    int i = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + 24, "test: %d %d", &t, &i), 2);
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(i, next[t]++);  // each thread's messages in its own order
    ++count;
  }
  EXPECT_EQ(count, kThreads * kEach);
}

// Sets or unsets one environment variable for a scope.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = ::getenv(name)) old_ = v;
    apply(value);
  }
  ~ScopedEnvVar() { apply(old_); }
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class StartupMarkTest : public testing::Test {
 protected:
  void SetUp() override {
    detail::reset_log_path_for_test();
    detail::reset_startup_marks_for_test();
  }
  void TearDown() override { detail::reset_startup_marks_for_test(); }
};

TEST_F(StartupMarkTest, UnsetAtFirstMarkKeepsMarksOffForGood) {
  ScopedEnvVar trace("TOLVAR_STARTUP_TRACE", std::nullopt);
  testing::internal::CaptureStderr();
  startup_mark("main");
  trace.apply("1");
  startup_mark("window");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(StartupMarkTest, AnyValueTurnsMarksOnAndCountsWholeMillisecondsFromTheFirst) {
  for (const char* value : {"", "0", "1"}) {
    SCOPED_TRACE(fmt::format("TOLVAR_STARTUP_TRACE='{}'", value));
    detail::reset_startup_marks_for_test();
    ScopedEnvVar trace("TOLVAR_STARTUP_TRACE", value);
    FakeClock fake;
    fake.advance(std::chrono::seconds(42));  // the zero point is the first mark, not the clock's origin
    ScopedClock scoped(fake);

    testing::internal::CaptureStderr();
    startup_mark("main");
    fake.advance(std::chrono::milliseconds(2500));
    startup_mark("window shown");
    fake.advance(std::chrono::nanoseconds(999'999));
    startup_mark("store open");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tolvar: startup +0 ms: main\n"
              "tolvar: startup +2500 ms: window shown\n"
              "tolvar: startup +2500 ms: store open\n");
  }
}

}  // namespace
}  // namespace tolvar::base
