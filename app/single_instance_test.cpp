#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/crash_handling.h"
#include "app/process_test_support.h"
#include "core/testing/temp_dir.h"

namespace tolvar::app {
namespace {

using namespace testing_support;

TEST(WaitPid, OnlyAnUnsigned32BitDecimalCounts) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"-5", std::nullopt},         {"", std::nullopt},   {"+", std::nullopt},
      {"4294967296", std::nullopt}, {"+42", 42u},         {"4294967295", 4294967295u},
      {"0012", 12u},                {"1 2", std::nullopt}, {"++1", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_u32_decimal(text), value) << '"' << text << '"';
}

TEST(InstancePid, ReadsTheOwnersIdAndState) {
  const std::pair<const char*, InstanceOwner> cases[] = {
      {"1234 ready\n", {"1234", InstanceState::Ready}},
      {"abc closing", {"?", InstanceState::Closing}},
      {"", {"?", std::nullopt}},
      {"77 busy", {"77", std::nullopt}},
      {"  +88 \t starting more words", {"88", InstanceState::Starting}},
      {"99 Ready", {"99", std::nullopt}},
      {"5", {"5", std::nullopt}},
  };
  for (const auto& [text, owner] : cases) EXPECT_EQ(read_instance_owner(text), owner) << '"' << text << '"';
}

// An owner of the data folder in a child process: it takes the lock as the
// program does, says `state`, and takes raise requests when asked to,
// leaving a mark for each one in the data folder. It runs until killed.
pid_t start_owner(const fs::path& data, InstanceState state, bool answers_raise, bool with_crash_handling = false) {
  return fork_child({{"TOLVAR_DATA", data.c_str()}}, [=] {
    if (!single_instance()) return 3;
    if (with_crash_handling) crash_setup();
    if (state == InstanceState::Ready) {
      mark_instance_ready();
    } else {
      write_instance_state(state);
    }
    for (int i = 0; i < 6000; ++i) {
      if (answers_raise && take_raise_request()) write_whole_file(data / "raised.mark", "raised");
      std::this_thread::sleep_for(10ms);
    }
    return 4;
  });
}

bool says(const fs::path& data, pid_t pid, std::string_view word) {
  return read_whole_file(data / "instance.pid") == fmt::format("{} {}", pid, word);
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  ~SingleInstanceTest() override {
    for (pid_t pid : owners_) {
      ::kill(pid, SIGKILL);
      wait_child(pid);
    }
  }
  pid_t owner(InstanceState state, bool answers_raise, bool with_crash_handling = false) {
    const pid_t pid = start_owner(data_, state, answers_raise, with_crash_handling);
    owners_.push_back(pid);
    EXPECT_TRUE(eventually([&] { return says(data_, pid, instance_state_word(state)); }));
    return pid;
  }

  ::tolvar::testing::TempDir dir_;
  fs::path data_ = dir_ / "data";
  std::vector<pid_t> owners_;
};

TEST_F(SingleInstanceTest, ASecondLaunchAsksTheReadyOwnerForItsWindowAndExits) {
  const pid_t first = owner(InstanceState::Ready, true);

  const auto second = run_program(data_);
  ASSERT_TRUE(second.ended.exited) << second.err;
  EXPECT_EQ(second.ended.code, 0);
  const auto lines = log_lines(data_);
  EXPECT_TRUE(has_line(lines, "— Tolvar 0.3.28 started —")) << joined(lines);
  EXPECT_TRUE(has_line(lines, fmt::format("another Tolvar is running on this data folder (pid {}): brought it to the "
                                          "front, exiting",
                                          first)))
      << joined(lines);
  EXPECT_TRUE(fs::exists(data_ / "raised.mark"));
  EXPECT_FALSE(fs::exists(data_ / "instance.raise"));
  // The second set up nothing: no crash handling, no engine.
  EXPECT_FALSE(fs::exists(data_ / "crashes"));
  EXPECT_FALSE(fs::exists(data_ / "library.db"));
  EXPECT_TRUE(says(data_, first, "ready"));
}

TEST_F(SingleInstanceTest, AnOwnerThatIsStillStartingIsLeftARequest) {
  const pid_t first = owner(InstanceState::Starting, false);

  const auto second = run_program(data_);
  ASSERT_TRUE(second.ended.exited) << second.err;
  EXPECT_EQ(second.ended.code, 0);
  EXPECT_TRUE(has_line(log_lines(data_),
                       fmt::format("another Tolvar is starting on this data folder (pid {}): exiting", first)));
  EXPECT_EQ(read_whole_file(data_ / "instance.raise"), std::to_string(second.pid));
}

TEST_F(SingleInstanceTest, AnOwnerThatDoesNotAnswerIsLeftWithItsRequest) {
  const pid_t first = owner(InstanceState::Ready, false);

  const auto second = run_program(data_);
  ASSERT_TRUE(second.ended.exited) << second.err;
  EXPECT_EQ(second.ended.code, 0);
  EXPECT_TRUE(has_line(log_lines(data_), fmt::format("another Tolvar (pid {}) isn't answering (a dialog may be "
                                                     "open): exiting",
                                                     first)));
  EXPECT_TRUE(fs::exists(data_ / "instance.raise"));
}

TEST_F(SingleInstanceTest, ALaunchWaitsForAClosingOwnerAndStartsOnceItIsGone) {
  // The closing owner stays until the launch has said it waits (a fixed sleep lost that race on a loaded
  // machine, when the launch took longer to start than the owner took to close).
  const fs::path data = data_;
  const pid_t first = fork_child({{"TOLVAR_DATA", data_.c_str()}}, [data] {
    if (!single_instance()) return 3;
    write_instance_state(InstanceState::Closing);
    eventually([&] {
      for (const auto& line : log_lines(data))
        if (line.starts_with("Tolvar is still closing")) return true;
      return false;
    });
    std::this_thread::sleep_for(300ms);
    return 0;
  });
  owners_.push_back(first);
  ASSERT_TRUE(eventually([&] { return says(data_, first, "closing"); }));

  const auto second = run_program(data_);
  ASSERT_TRUE(second.ended.exited) << second.err;
  EXPECT_EQ(second.ended.code, 0);
  const auto lines = log_lines(data_);
  EXPECT_TRUE(has_line(lines, fmt::format("Tolvar is still closing (pid {}): waiting for it", first))) << joined(lines);
  EXPECT_TRUE(has_line(lines, "the other Tolvar ended: starting")) << joined(lines);
  // It ran to its own orderly end.
  EXPECT_TRUE(has_line_starting(lines, "exit: steps done in ")) << joined(lines);
  EXPECT_TRUE(says(data_, second.pid, "closing"));
}

TEST_F(SingleInstanceTest, AStaleLockFromAKilledProcessIsTakenOver) {
  const pid_t first = owner(InstanceState::Ready, true, /*with_crash_handling=*/true);
  ASSERT_EQ(running_flags(data_), std::vector<std::string>{fmt::format("running-{}.flag", first)});
  ::kill(first, SIGKILL);
  wait_child(first);

  const auto second = run_program(data_);
  ASSERT_TRUE(second.ended.exited) << second.err;
  EXPECT_EQ(second.ended.code, 0);
  const auto lines = log_lines(data_);
  EXPECT_FALSE(has_line_starting(lines, "another Tolvar")) << joined(lines);
  EXPECT_TRUE(has_line(lines, "Last session crashed: no details (ended without a crash report: killed, or a "
                              "fast-fail abort)"))
      << joined(lines);
  EXPECT_TRUE(has_line_starting(lines, "exit: steps done in ")) << joined(lines);
  EXPECT_TRUE(says(data_, second.pid, "closing"));
  EXPECT_TRUE(running_flags(data_).empty());
}

TEST_F(SingleInstanceTest, ARelaunchedProcessWaitsForItsParentsLock) {
  // The parent lets go of the lock a little after the relaunch started.
  const pid_t parent = fork_child({{"TOLVAR_DATA", data_.c_str()}}, [] {
    if (!single_instance()) return 3;
    mark_instance_ready();
    std::this_thread::sleep_for(1500ms);
    return 0;
  });
  owners_.push_back(parent);
  ASSERT_TRUE(eventually([&] { return says(data_, parent, "ready"); }));

  const auto relaunched = run_program(data_, {{"TOLVAR_WAIT_PID", "+42"}});
  ASSERT_TRUE(relaunched.ended.exited) << relaunched.err;
  EXPECT_EQ(relaunched.ended.code, 0);
  const auto lines = log_lines(data_);
  EXPECT_FALSE(has_line_starting(lines, "another Tolvar")) << joined(lines);
  EXPECT_TRUE(says(data_, relaunched.pid, "closing"));
}

TEST(RaiseRequests, AreTakenOnceAndDroppedWhenTheOwnerBecomesReady) {
  ::tolvar::testing::TempDir dir;
  const fs::path data = dir / "data";
  const pid_t child = fork_child({{"TOLVAR_DATA", data.c_str()}}, [&] {
    if (!single_instance()) return 10;
    request_raise(data);  // left from before this process was ready
    mark_instance_ready();
    if (take_raise_request()) return 11;
    request_raise(data);
    if (!take_raise_request()) return 12;
    if (take_raise_request()) return 13;
    return 0;
  });
  const auto ended = wait_child(child);
  ASSERT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 0);
}

}  // namespace
}  // namespace tolvar::app
