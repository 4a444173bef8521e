// Watching and listing a 50,000-song library, each beside the system tool
// that does the same: `inotifywait -r` until it prints "Watches
// established.", and `find`.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/folders/folder_state.h"
#include "engine/settings/folder_watch.h"
#include "platform/inotify/watcher.h"
#include "synthetic_library.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = 50000;

struct Library {
  fs::path dir = fs::temp_directory_path() / ("tolvar-watch-bench-" + std::to_string(::getpid()));
  std::size_t files = 0;
  Library() {
    fs::remove_all(dir);
    files = tolvar::bench::make_synthetic_library(dir / "Music", kFiles);
    tolvar::core::folders::set_protected_folders({});
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path music() const { return dir / "Music"; }
};

Library& library() {
  static Library lib;
  return lib;
}

// Runs the command with its standard output and error on a pipe; the pid
// and the reading end.
std::pair<pid_t, int> spawn_reading(std::vector<std::string> args) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  return {pid, fds[0]};
}

void BM_WatchStart(benchmark::State& state) {
  auto& lib = library();
  std::size_t watches = 0;
  for (auto _ : state) {
    auto watcher = tolvar::platform::inotify::Watcher::start(lib.music(), {});
    if (!watcher) {
      state.SkipWithError(watcher.error().text().c_str());
      return;
    }
    watches = (*watcher)->watch_count();
    state.PauseTiming();
    watcher->reset();
    state.ResumeTiming();
  }
  state.counters["folders"] = static_cast<double>(watches);
}
BENCHMARK(BM_WatchStart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InotifywaitStart(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    auto [pid, out] = spawn_reading({"inotifywait", "-r", "-m", "-e", "create", lib.music().string()});
    if (pid < 0) {
      state.SkipWithError("inotifywait isn't installed");
      return;
    }
    std::string seen;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(out, buffer, sizeof buffer);
      if (got <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(got));
      if (seen.find("Watches established.") != std::string::npos) break;
    }
    state.PauseTiming();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(out);
    if (seen.find("Watches established.") == std::string::npos) state.SkipWithError(seen.c_str());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InotifywaitStart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListAudioFiles(benchmark::State& state) {
  auto& lib = library();
  std::size_t found = 0;
  for (auto _ : state) found = tolvar::engine::settings::list_audio_files(lib.music()).size();
  state.counters["files"] = static_cast<double>(found);
}
BENCHMARK(BM_ListAudioFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Find(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    auto [pid, out] = spawn_reading({"find", lib.music().string(), "-type", "f"});
    char buffer[65536];
    while (::read(out, buffer, sizeof buffer) > 0) {
    }
    ::close(out);
    ::waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
