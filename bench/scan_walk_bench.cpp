// The scan walk over a generated library: a new user's first walk (every file
// registered, one commit each, by design) and the unchanged walk that every
// later scan makes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/folders/folder_state.h"
#include "core/store/scan.h"
#include "synthetic_library.h"

namespace {

namespace fs = std::filesystem;
using tolvar::core::store::Store;

constexpr std::size_t kFiles = 50000;

tolvar::bench::TempLibrary& library() {
  static tolvar::bench::TempLibrary lib("tolvar-walk-bench", kFiles);
  return lib;
}

void BM_FirstWalk(benchmark::State& state) {
  auto& lib = library();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path db = lib.dir / ("first-" + std::to_string(round++) + ".db");
    auto store = Store::open(db);
    const std::string roots[] = {lib.music()};
    state.ResumeTiming();
    auto summary = tolvar::core::store::scan_library(*store, roots);
    if (!summary || summary->registered != lib.files) state.SkipWithError("walk failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lib.files));
}
BENCHMARK(BM_FirstWalk)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_UnchangedWalk(benchmark::State& state) {
  auto& lib = library();
  auto store = Store::open(lib.dir / "unchanged.db");
  const std::string roots[] = {lib.music()};
  if (!store || !tolvar::core::store::scan_library(*store, roots)) {
    state.SkipWithError("first walk failed");
    return;
  }
  for (auto _ : state) {
    auto summary = tolvar::core::store::scan_library(*store, roots);
    if (!summary || summary->registered != 0) state.SkipWithError("walk changed something");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lib.files));
}
BENCHMARK(BM_UnchangedWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
