// The galaxy at start for a large library: 50 000 songs (45 000 heard, with
// 768-component sound vectors; half of them with 384-component text
// vectors, the rest guessed). Times charting anew (its steps are in the
// "perf:" lines), a start that uses the saved map with and without the edge
// file, a library with no vectors at all, the store worker's extras, and the
// copy of the view each galaxy event carries; reports how much memory the
// chart held keeps.
//
// TOLVAR_GALAXY_SONGS changes the size for a quick run.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "synthetic_library.h"
#include "core/layout/galaxy_chart.h"
#include "core/layout/galaxy_inputs.h"
#include "core/models/embed.h"
#include "core/store/sqlite.h"
#include "core/store/store.h"
#include "engine/galaxy/galaxy_work.h"

namespace {

namespace fs = std::filesystem;
namespace layout = tolvar::core::layout;
namespace store = tolvar::core::store;
namespace sql = tolvar::core::sql;

std::uint64_t env_or(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

const std::uint64_t kSongs = env_or("TOLVAR_GALAXY_SONGS", 50'000);

template <class T>
std::uint64_t bytes_of(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}
template <class T>
std::uint64_t bytes_of(const std::vector<std::vector<T>>& v) {
  std::uint64_t n = v.capacity() * sizeof(std::vector<T>);
  for (const auto& x : v) n += bytes_of(x);
  return n;
}

std::uint64_t view_bytes(const layout::GalaxyView& v) {
  std::uint64_t n = bytes_of(v.ids) + bytes_of(v.audio_pos) + bytes_of(v.text_pos) + bytes_of(v.guessed) +
                    bytes_of(v.weight) + bytes_of(v.audio_edges.pairs) + bytes_of(v.audio_edges.weights) +
                    bytes_of(v.text_edges.pairs) + bytes_of(v.text_edges.weights) + bytes_of(v.texts);
  for (const auto& t : v.texts) n += t.title.capacity() + t.artist.capacity() + t.artist_album.capacity() + t.path.capacity();
  return n;
}

std::uint64_t layout_bytes(const layout::SpaceLayout& l) {
  return bytes_of(l.mean) + bytes_of(l.vectors.data) + bytes_of(l.kth_similarity) + bytes_of(l.edges.from) +
         bytes_of(l.edges.to) + bytes_of(l.edges.weight) + bytes_of(l.positions);
}

std::uint64_t chart_bytes(const layout::GalaxyChart& c) {
  return view_bytes(c.view) + layout_bytes(c.audio_layout) + layout_bytes(c.text_layout) + bytes_of(c.audio_vectors) +
         bytes_of(c.text_vectors);
}

struct Library {
  fs::path dir;
  std::optional<store::Store> db;
  std::unique_ptr<layout::GalaxyChart> chart;
  std::string error;

  explicit Library(bool with_vectors)
      : dir(fs::temp_directory_path() /
            ("tolvar-galaxy-bench-" + std::to_string(::getpid()) + (with_vectors ? "" : "-silent"))) {
    fs::create_directories(dir);
    auto opened = store::Store::open(dir / "library.db");
    if (!opened) {
      error = opened.error().chain();
      return;
    }
    db.emplace(std::move(*opened));
    if (auto filled = tolvar::bench::fill_synthetic_library_db(*db, kSongs); !filled) {
      error = filled.error().chain();
      return;
    }
    if (auto v = vectors(with_vectors); !v) error = v.error().chain();
  }
  ~Library() {
    chart.reset();
    db.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Nine songs in ten heard, in clusters; every other heard song tagged.
  tolvar::base::Result<void> vectors(bool with_vectors) {
    auto& c = db->db();
    return sql::immediate_transaction(c, [&]() -> tolvar::base::Result<void> {
      TRY(c.execute_batch("DELETE FROM audio_vec; DELETE FROM text_vec;"));
      if (!with_vectors) return {};
      std::mt19937 rng(2024);
      std::normal_distribution<float> noise(0.0f, 0.3f);
      std::vector<std::vector<float>> centres(64, std::vector<float>(768));
      for (auto& v : centres)
        for (auto& x : v) x = noise(rng) * 3;
      std::vector<float> audio(768), text(384);
      std::uint64_t heard = 0;
      for (std::uint64_t id = 1; id <= kSongs; ++id) {
        if (id % 10 == 0) continue;
        const auto& centre = centres[id % centres.size()];
        for (std::size_t j = 0; j < audio.size(); ++j) audio[j] = centre[j] + noise(rng);
        TRY(c.execute("INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (?1, ?2, 'v1', ?3)",
                      static_cast<std::int64_t>(id), tolvar::core::models::kAudioModelId,
                      sql::Blob(reinterpret_cast<const std::uint8_t*>(audio.data()), audio.size() * 4)));
        if (heard++ % 2 == 0) {
          for (std::size_t j = 0; j < text.size(); ++j) text[j] = centre[j] + noise(rng);
          TRY(c.execute("INSERT INTO text_vec (track_id, textproc_version, vec) VALUES (?1, 'v1', ?2)",
                        static_cast<std::int64_t>(id),
                        sql::Blob(reinterpret_cast<const std::uint8_t*>(text.data()), text.size() * 4)));
        }
      }
      return {};
    });
  }
};

Library& library() {
  static Library lib(true);
  return lib;
}

void BM_ChartAnew(benchmark::State& state) {
  auto& lib = library();
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  for (auto _ : state) {
    layout::Progress quiet{layout::ProgressFn{}};
    auto inputs = layout::galaxy_gather(*lib.db, quiet);
    if (!inputs) return state.SkipWithError(inputs.error().chain().c_str());
    auto chart = layout::galaxy_chart(*lib.db, std::move(*inputs), quiet);
    if (!chart) return state.SkipWithError(chart.error().chain().c_str());
    lib.chart = std::move(*chart);
  }
  state.counters["stars"] = static_cast<double>(lib.chart->placed);
  state.counters["chart_MB"] = static_cast<double>(chart_bytes(*lib.chart)) / 1e6;
}

void start_once(benchmark::State& state, bool expect_reuse) {
  auto& lib = library();
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  for (auto _ : state) {
    auto started = tolvar::engine::startup_galaxy(*lib.db);
    if (!started) return state.SkipWithError(started.error().chain().c_str());
    if (expect_reuse != (started->chart == nullptr)) return state.SkipWithError("reuse not as expected");
  }
}

// To the start-up event, with the extras read beside the graphs.
void BM_ReuseWithEdgeFile(benchmark::State& state) { start_once(state, true); }

void BM_ReuseWithoutEdgeFile(benchmark::State& state) {
  std::error_code ec;
  fs::remove(library().dir / "library.db.galaxy-edges", ec);
  start_once(state, true);
}

void BM_Extras(benchmark::State& state) {
  auto& lib = library();
  if (!lib.chart) return state.SkipWithError("no chart");
  for (auto _ : state) benchmark::DoNotOptimize(tolvar::engine::galaxy_extras_for(*lib.db, lib.chart->view));
}

void BM_ViewCopy(benchmark::State& state) {
  auto& lib = library();
  if (!lib.chart) return state.SkipWithError("no chart");
  for (auto _ : state) {
    auto copy = std::make_shared<const layout::GalaxyView>(lib.chart->view);
    benchmark::DoNotOptimize(copy);
  }
  state.counters["view_MB"] = static_cast<double>(view_bytes(lib.chart->view)) / 1e6;
}

void BM_NoVectors(benchmark::State& state) {
  Library empty(false);
  if (!empty.error.empty()) return state.SkipWithError(empty.error.c_str());
  for (auto _ : state) {
    auto started = tolvar::engine::startup_galaxy(*empty.db);
    if (!started) return state.SkipWithError(started.error().chain().c_str());
  }
}

BENCHMARK(BM_ChartAnew)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReuseWithEdgeFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extras)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewCopy)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReuseWithoutEdgeFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoVectors)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
