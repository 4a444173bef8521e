// Every screen command opens its own connection, so the fast path of
// Store::open (a file already prepared in this process) is on the hot path.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "core/store/store.h"

namespace {

namespace fs = std::filesystem;

void BM_StoreOpenFastPath(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / fs::path("tolvar-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path db = dir / "library.db";
  if (!tolvar::core::store::Store::open(db)) {
    state.SkipWithError("first open failed");
    return;
  }
  for (auto _ : state) {
    auto store = tolvar::core::store::Store::open(db);
    if (!store) {
      state.SkipWithError(store.error().chain().c_str());
      break;
    }
    benchmark::DoNotOptimize(store);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_StoreOpenFastPath);

}  // namespace

BENCHMARK_MAIN();
