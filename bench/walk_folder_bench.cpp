// The folder walk a move of the music folders starts with, over a generated
// library of 50,000 files, beside `find -type f -printf '%s %p\n'` over the
// same tree: one run each, wall time.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/folders/folder_state.h"
#include "core/settings/relocate.h"
#include "synthetic_library.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = 50000;

tolvar::bench::TempLibrary& library() {
  static tolvar::bench::TempLibrary lib("tolvar-relocate-bench", kFiles);
  return lib;
}

void BM_WalkFolder(benchmark::State& state) {
  auto& lib = library();
  std::size_t listed = 0;
  for (auto _ : state) {
    const auto walk = tolvar::core::settings::walk_folder(lib.music(), {});
    listed = walk.files.size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["files"] = static_cast<double>(listed);
}
BENCHMARK(BM_WalkFolder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FindPrintf(benchmark::State& state) {
  auto& lib = library();
  const std::string command = "find '" + lib.music() + "' -type f -printf '%s %p\\n' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
}
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
