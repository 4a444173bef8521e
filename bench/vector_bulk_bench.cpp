// The galaxy starts from one read of every audio vector in the library, so
// that read's speed, in MB of vectors per second, bounds how soon a large
// library's galaxy can be drawn.
//
// The library is generated once per run: 50 000 tracks, each with a
// 768-component vector of the audio model.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "synthetic_library.h"
#include "core/store/vectors.h"

namespace {

namespace store = tolvar::core::store;
namespace sql = tolvar::core::sql;

constexpr int kTracks = 50'000;
constexpr int kDimensions = 768;
constexpr const char* kModel = "mert-v1-95m@12af15f/int8-pc";
constexpr const char* kPreproc = "v1";

// The library the bench reads, made once.
tolvar::base::Result<void> fill(store::Store& db) {
  auto& c = db.db();
  std::vector<float> vec(kDimensions);
  std::uint32_t seed = 12345;
  for (int i = 1; i <= kTracks; ++i) {
    TRY(c.execute("INSERT INTO tracks (id, path, size, mtime, status) VALUES (?1, ?2, 1, 1, 'tagged')",
                  static_cast<std::int64_t>(i), "/music/song-" + std::to_string(i) + ".flac"));
    for (auto& x : vec) {
      seed = seed * 1664525u + 1013904223u;
      x = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    const auto bytes = store::encode_vector(vec);
    TRY(c.execute("INSERT INTO audio_vec (track_id, model_id, preproc_version, vec, coverage)"
                  " VALUES (?1, ?2, ?3, ?4, 1.0)",
                  static_cast<std::int64_t>(i), kModel, kPreproc, sql::Blob(bytes)));
  }
  return {};
}

tolvar::bench::TempStore& library() {
  static tolvar::bench::TempStore lib("tolvar-vector-bench", fill);
  return lib;
}

void BM_AudioVectorsOfWholeLibrary(benchmark::State& state) {
  auto& lib = library();
  if (!lib.error.empty()) {
    state.SkipWithError(lib.error.c_str());
    return;
  }
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto vectors = lib.db->audio_vectors(kModel, kPreproc);
    if (!vectors) {
      state.SkipWithError(vectors.error().chain().c_str());
      break;
    }
    if (vectors->size() != static_cast<std::size_t>(kTracks)) {
      state.SkipWithError("not every vector was read");
      break;
    }
    for (const auto& [id, v] : *vectors) bytes += static_cast<std::int64_t>(v.size() * sizeof(float));
    benchmark::DoNotOptimize(vectors);
  }
  state.SetBytesProcessed(bytes);
  state.counters["MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["tracks"] = kTracks;
}
BENCHMARK(BM_AudioVectorsOfWholeLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
