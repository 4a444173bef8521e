#pragma once
// What the start-up tests share: child processes, forked from the test or
// started from the real program, each on a data folder of its own, and the
// log read back without its time stamps.
//
// A forked child runs library code and ends with `_exit`; it never returns
// into the test framework. The real program is started without a display,
// so its window can't open and it ends by itself; every wait still has a
// limit, after which the child is killed.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/whole_file.h"

extern char** environ;

namespace tolvar::app::testing_support {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How a child ended.
struct Ended {
  bool exited = false;
  int code = -1;    // when exited
  int signal = 0;   // when killed by a signal
  bool timed_out = false;
};

// Waits for `pid` up to `limit`; past it the child is killed.
inline Ended wait_child(pid_t pid, std::chrono::milliseconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  Ended ended;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      if (WIFEXITED(status)) {
        ended.exited = true;
        ended.code = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        ended.signal = WTERMSIG(status);
      }
      return ended;
    }
    if (got < 0) return ended;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ended.timed_out = true;
      return ended;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// Forks; the child sets the variables (a null value unsets one), runs `body`
// and ends with its answer as the exit code.
inline pid_t fork_child(const std::map<std::string, const char*>& env, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (const auto& [name, value] : env) {
    if (value != nullptr) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  int code = 0;
  try {
    code = body();
  } catch (...) {
    code = 99;
  }
  std::fflush(nullptr);
  ::_exit(code);
}

// The real program, run to its end.
struct ProgramRun {
  pid_t pid = 0;
  Ended ended;
  std::string err;  // its standard error
};

// Starts the real program on `data`, with no display (so that its window
// can't open) and the given variables on top of this process's (a
// TOLVAR_DATA among them wins over `data`), in `cwd` when one is given.
inline pid_t start_program(const fs::path& data, const fs::path& err_file,
                           const std::map<std::string, std::string>& extra = {},
                           const std::optional<fs::path>& cwd = std::nullopt) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "TOLVAR_DATA" || name == "TOLVAR_DB" ||
        name == "TOLVAR_WAIT_PID" || name == "APPIMAGE" || extra.contains(name)) {
      continue;
    }
    env.push_back(entry);
  }
  if (!extra.contains("TOLVAR_DATA")) env.push_back("TOLVAR_DATA=" + data.string());
  env.push_back("TOLVAR_NO_LOOKUPS=1");
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);

  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) ::dup2(fd, STDERR_FILENO);
  if (cwd && ::chdir(cwd->c_str()) != 0) ::_exit(126);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(TOLVAR_PROGRAM), nullptr};
  ::execve(TOLVAR_PROGRAM, argv, envp.data());
  ::_exit(127);
}

inline ProgramRun run_program(const fs::path& data, const std::map<std::string, std::string>& extra = {},
                              const std::optional<fs::path>& cwd = std::nullopt) {
  const fs::path err_file = data.parent_path() / (data.filename().string() + "-stderr.txt");
  ProgramRun run;
  run.pid = start_program(data, err_file, extra, cwd);
  run.ended = wait_child(run.pid);
  run.err = read_whole_file(err_file).value_or("");
  return run;
}

// The lines of `data`/tolvar.log without their time stamps.
inline std::vector<std::string> log_lines(const fs::path& data) {
  std::vector<std::string> lines;
  std::ifstream in(data / "tolvar.log");
  for (std::string line; std::getline(in, line);) {
    // "2024-05-01 13:45:12.345 " first; the lines of a crash report after
    // its first one have none.
    const bool stamped = line.size() > 24 && line[4] == '-' && line[10] == ' ' && line[23] == ' ';
    lines.push_back(stamped ? line.substr(24) : line);
  }
  return lines;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline bool has_line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Waits until `probe` holds, up to `limit`.
inline bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!probe()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The running flags left in `data`/crashes.
inline std::vector<std::string> running_flags(const fs::path& data) {
  std::vector<std::string> flags;
  std::error_code ec;
  for (fs::directory_iterator it(data / "crashes", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.starts_with("running-")) flags.push_back(name);
  }
  return flags;
}

}  // namespace tolvar::app::testing_support
