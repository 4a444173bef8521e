// Saving one field on 5,000 songs into the library only, in wall time: each
// song's change commits on its own, as a save does.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "engine/save_tags.h"

namespace {

namespace fs = std::filesystem;
using tolvar::core::store::Store;

constexpr int kSongs = 5'000;

void BM_SaveOneFieldOnManySongs(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("tolvar-save-tags-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    auto store = Store::open(dir / "library.db");
    if (!store) {
      state.SkipWithError(store.error().chain().c_str());
      return;
    }
    std::vector<std::int64_t> ids;
    (void)store->db().execute("BEGIN");
    for (int i = 0; i < kSongs; ++i) {
      (void)store->db().execute("INSERT INTO tracks (path, size, mtime, status, album) VALUES (?1, 1, 1, 'tagged', 'A')",
                                "/m/" + std::to_string(i) + ".flac");
      ids.push_back(store->db().last_insert_rowid());
    }
    (void)store->db().execute("COMMIT");

    tolvar::engine::WorkerContext context;
    context.storage.models = dir / "models";
    int round = 0;
    for (auto _ : state) {
      tolvar::engine::tags::TagEdit edit;
      edit.tracks = ids;
      edit.fields.album = "Album " + std::to_string(++round);
      auto saved = tolvar::engine::save_tags(*store, context, edit, false);
      if (!saved || saved->changes != static_cast<std::uint64_t>(kSongs)) {
        state.SkipWithError(saved ? "not every song changed" : saved.error().chain().c_str());
        break;
      }
    }
    state.counters["songs_per_s"] =
        benchmark::Counter(static_cast<double>(kSongs) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveOneFieldOnManySongs)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
