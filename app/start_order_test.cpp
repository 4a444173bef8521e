// Start-up order, through the real program or the same start-up code it
// runs: the data folder before anything is written into it, the protected
// folders once the settings name the data folder, and stop signals at any
// moment of the run.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_main.h"
#include "app/process_test_support.h"
#include "base/testing/files.h"
#include "core/store/scan.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "engine/settings/protect.h"

namespace tolvar::app {
namespace {

using namespace testing_support;
using ::tolvar::test_support::names_in;
using ::tolvar::test_support::write_file;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(DataFolder, IsMadeOwnerOnlyBeforeAnythingIsWrittenOrTheStartIsRefused) {
  struct Case {
    const char* what;
    std::function<std::map<std::string, std::string>(const fs::path& dir)> set_up;
    const char* made;     // the data folder that must now exist, owner-only; none when refused
    const char* refusal;  // what standard error says when refused
  };
  const Case cases[] = {
      {"a new folder with missing parents", [](const fs::path& dir) {
         return std::map<std::string, std::string>{{"TOLVAR_DATA", (dir / "a" / "b" / "data").string()}};
       }, "a/b/data", nullptr},
      {"an empty TOLVAR_DATA counts as unset", [](const fs::path& dir) {
         return std::map<std::string, std::string>{{"TOLVAR_DATA", ""}, {"XDG_DATA_HOME", (dir / "xdg").string()}};
       }, "xdg/Tolvar", nullptr},
      {"a regular file", [](const fs::path& dir) {
         write_file(dir / "data", "mine");
         return std::map<std::string, std::string>{{"TOLVAR_DATA", (dir / "data").string()}};
       }, nullptr, "is a file, not a folder"},
      {"a broken link", [](const fs::path& dir) {
         fs::create_symlink(dir / "gone" / "data", dir / "data");
         return std::map<std::string, std::string>{{"TOLVAR_DATA", (dir / "data").string()}};
       }, nullptr, "is a link that leads nowhere"},
  };
  for (const auto& c : cases) {
    ::tolvar::testing::TempDir dir;
    fs::create_directories(dir / "cwd");
    const auto env = c.set_up(dir.path());
    const auto run = run_program(dir / "unused", env, dir / "cwd");
    ASSERT_TRUE(run.ended.exited) << c.what;
    EXPECT_TRUE(names_in(dir / "cwd").empty()) << c.what << ": something was written into the working folder";
    if (c.made) {
      EXPECT_EQ(run.ended.code, 0) << c.what << "\n" << run.err;
      EXPECT_EQ(mode_of(dir / c.made), 0700u) << c.what;
      EXPECT_TRUE(fs::exists(dir / c.made / "instance.lock")) << c.what;
      EXPECT_TRUE(fs::exists(dir / c.made / "tolvar.log")) << c.what;
      EXPECT_TRUE(fs::is_directory(dir / c.made / "crashes")) << c.what;
    } else {
      EXPECT_EQ(run.ended.code, 1) << c.what;
      EXPECT_NE(run.err.find(c.refusal), std::string::npos) << c.what << "\n" << run.err;
      EXPECT_FALSE(fs::exists(dir / "gone")) << c.what;
      EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"cwd", "data", "unused-stderr.txt"})) << c.what;
    }
  }
}

TEST(ProtectedFolders, ASavedListIsHonouredAfterStartAndSurvivesAnAddition) {
  ::tolvar::testing::TempDir dir;
  const fs::path data = dir / "data", music = dir / "Music";
  write_file(data / "settings.json", fmt::format(R"({{"music_root":"{}"}})", music.string()));
  write_file(data / "view.json", nlohmann::json{{"protected_folders", {(music / "Private").string()}}}.dump());
  write_file(music / "Inbox" / "a.mp3", "not really audio");
  write_file(music / "Private" / "b.mp3", "not really audio");

  // The program's own start-up, then what the walk and the settings screen
  // would do once it is up.
  const pid_t child = fork_child({{"TOLVAR_DATA", data.c_str()}, {"DISPLAY", nullptr}}, [&] {
    int code = 0;
    if (!start_up(code)) return 90;
    auto store = core::store::Store::open(data / "library.db");
    if (!store) return 91;
    const std::string roots[] = {music.string()};
    const auto walked = core::store::scan_library(*store, roots);
    if (!walked) return 92;
    const bool added = engine::settings::add_protected_folder(music / "Scans").has_value();
    return static_cast<int>(walked->registered) + (added ? 100 : 0);
  });
  const auto ended = wait_child(child);
  ASSERT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 101);  // only the song outside the protected folder; the addition saved

  const auto saved = nlohmann::json::parse(read_whole_file(data / "view.json").value_or("{}"));
  EXPECT_EQ(saved.value("protected_folders", nlohmann::json()),
            (nlohmann::json{(music / "Private").string(), (music / "Scans").string()}));
}

// A virtual X server of the test's own, on a display it picks itself.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 20000) > 0) {
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait_child(pid_, 10s);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A process started by `parent` (the web engine's, once the window is up).
bool has_child_process(pid_t parent) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto stat = read_whole_file(it->path() / "stat");
    if (!stat) continue;
    const auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) return true;
  }
  return false;
}

// The process has SIGINT and SIGTERM blocked: its own code is running.
bool blocks_stop_signals(pid_t pid) {
  const auto status = read_whole_file(fs::path("/proc") / std::to_string(pid) / "status");
  if (!status) return false;
  const auto at = status->find("SigBlk:");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::strtoull(status->c_str() + at + 7, nullptr, 16);
  const unsigned long long stops = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  return (mask & stops) == stops;
}

TEST(StopSignals, ATermAtAnyMomentRunsTheExitStepsAndTheNextStartIsClean) {
  const Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "no Xvfb here";
  // Delays into the start-up and the window's first moments; last, once the
  // window's web engine runs.
  for (const int delay_ms : {100, 200, 300, 400, 500, -1}) {
    const std::string what = delay_ms < 0 ? std::string("window up") : fmt::format("after {} ms", delay_ms);
    ::tolvar::testing::TempDir dir;
    const fs::path data = dir / "data";
    const pid_t pid = start_program(data, dir / "stderr.txt", {{"DISPLAY", x.display()}, {"NO_AT_BRIDGE", "1"}});
    // Counted from when the program runs its own code: a signal that comes
    // while the system is still loading it ends any program.
    ASSERT_TRUE(eventually([&] { return blocks_stop_signals(pid); }, 60s)) << what;
    if (delay_ms < 0) {
      ASSERT_TRUE(eventually([&] { return has_child_process(pid); }, 60s)) << what;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    }
    ::kill(pid, SIGTERM);
    const auto ended = wait_child(pid);
    ASSERT_TRUE(ended.exited) << what << ": ended by signal " << ended.signal;
    EXPECT_EQ(ended.code, 0) << what;
    EXPECT_TRUE(running_flags(data).empty()) << what;

    const auto next = run_program(data);
    ASSERT_TRUE(next.ended.exited) << what;
    const auto lines = log_lines(data);
    EXPECT_FALSE(has_line_starting(lines, "Last session crashed")) << what << "\n" << joined(lines);
    EXPECT_TRUE(running_flags(data).empty()) << what;
  }
}

}  // namespace
}  // namespace tolvar::app
