// The store worker's start-up repairs over a generated library of 50,000
// songs: the clean slate's "names" step (every song named again from its
// file, one transaction per song) and the sweep of leftover temporary files
// beside `find ROOT -name '*.tolvar-tmp.*' -mmin +60` over the same tree.
// One run each, wall time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/folders/folder_state.h"
#include "core/store/sqlite.h"
#include "core/store/store.h"
#include "engine/startup_repairs.h"
#include "synthetic_library.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kSongs = 50000;

tolvar::bench::TempLibrary& library() {
  static tolvar::bench::TempLibrary lib("tolvar-startup-bench", kSongs);
  static bool leftovers = [] {
    // One leftover of an interrupted write in every hundredth album folder,
    // half of them old enough to go.
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(lib.music())) {
      if (!e.is_directory() || e.path().filename().string().rfind("Album", 0) != 0) continue;
      if (n++ % 100 != 0) continue;
      const auto p = e.path() / "01 Song.flac.tolvar-tmp.7";
      std::ofstream(p) << "x";
      fs::last_write_time(p, fs::file_time_type::clock::now() - (n % 2 ? 2h : 10min));
    }
    return true;
  }();
  (void)leftovers;
  return lib;
}

std::vector<std::string> music_files() {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(library().music())) {
    if (e.is_regular_file() && e.path().extension() != ".jpg" &&
        e.path().filename().string().find(".tolvar-tmp.") == std::string::npos) {
      out.push_back(e.path().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void BM_CleanSlateNames(benchmark::State& state) {
  const auto files = music_files();
  tolvar::bench::TempStore db("tolvar-clean-slate-bench", [&](tolvar::core::store::Store& store)
                                                              -> tolvar::base::Result<void> {
    TRY(tolvar::bench::fill_synthetic_library_db(store, kSongs));
    // The songs lie where the generated files are, so every file is read.
    auto& c = store.db();
    return tolvar::core::sql::immediate_transaction(c, [&]() -> tolvar::base::Result<void> {
      for (std::size_t i = 0; i < files.size(); ++i) {
        TRY(c.execute("UPDATE tracks SET path = ?2 WHERE id = ?1", static_cast<std::int64_t>(i + 1), files[i]));
      }
      TRY(c.execute("INSERT OR REPLACE INTO clean_slate (k, v, at) VALUES ('names', 1, 0)"));
      return tolvar::base::Result<void>{};
    });
  });
  if (!db.error.empty()) {
    state.SkipWithError(db.error.c_str());
    return;
  }
  std::uint64_t named = 0;
  for (auto _ : state) {
    auto report = tolvar::engine::clean_slate_files(*db.db, db.dir / "Library", db.dir / "Inbox");
    if (!report) {
      state.SkipWithError(report.error().chain().c_str());
      return;
    }
    named = report->named;
  }
  state.counters["songs"] = static_cast<double>(named);
}
BENCHMARK(BM_CleanSlateNames)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_SweepTemp(benchmark::State& state) {
  const std::vector<fs::path> roots{library().music()};
  tolvar::core::folders::set_write_into_files(true);
  std::uint64_t removed = 0;
  for (auto _ : state) removed = tolvar::engine::sweep_temp(roots, 3600s);
  state.counters["removed"] = static_cast<double>(removed);
}
BENCHMARK(BM_SweepTemp)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FindTempFiles(benchmark::State& state) {
  const std::string command = "find '" + library().music() + "' -name '*.tolvar-tmp.*' -mmin +60 > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
}
BENCHMARK(BM_FindTempFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
