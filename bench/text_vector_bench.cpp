// Composing every song's text vector after a scan: the tag vectors all come
// from the library (nothing to embed), so this is the cost of reading 20 000
// tag vectors, the per-source means and 50 000 compositions with their
// writes. Aim: under 10 s and 100 MB.
//
// The library is generated once per run: 50 000 songs with 15 tags each,
// drawn from 20 000 tag texts of three sources, each text with a stored
// 384-float vector.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "synthetic_library.h"
#include "core/store/text_vectors.h"
#include "core/store/track_text_vector.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/text_vectors.h"

namespace {

namespace store = tolvar::core::store;
namespace pipeline = tolvar::meta::pipeline;

constexpr int kSongs = 50'000;
constexpr int kTagsPerSong = 15;
constexpr int kTexts = 20'000;
constexpr int kDimensions = 384;

struct Source {
  const char* name;
  const char* kind;
};
constexpr Source kSources[] = {{"Last.fm", "tag"}, {"Discogs", "style"}, {"MusicBrainz", "genre"}};

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The library the bench reads, made once.
tolvar::base::Result<void> fill(store::Store& db) {
  auto& c = db.db();
  std::mt19937 rng(7);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> vec(kDimensions);
  for (int t = 0; t < kTexts; ++t) {
    const Source& s = kSources[t % 3];
    for (auto& x : vec) x = normal(rng);
    TRY(store::put_tag_vec(db, store::tag_phrase("tag " + std::to_string(t), s.name, s.kind), "v1", vec));
  }
  for (int i = 1; i <= kSongs; ++i) {
    TRY(c.execute("INSERT INTO tracks (id, path, size, mtime, status) VALUES (?1, ?2, 1, 1, 'tagged')",
                  static_cast<std::int64_t>(i), "/music/song-" + std::to_string(i) + ".flac"));
    for (int j = 0; j < kTagsPerSong; ++j) {
      const int t = static_cast<int>((static_cast<std::int64_t>(i) * 7919 + j * 1237) % kTexts);
      const Source& s = kSources[t % 3];
      TRY(c.execute("INSERT OR IGNORE INTO text_tag (track_id, source, kind, level, name, weight)"
                    " VALUES (?1, ?2, ?3, 'recording', ?4, ?5)",
                    static_cast<std::int64_t>(i), s.name, s.kind, "tag " + std::to_string(t), 1.0 + j % 4));
    }
  }
  return {};
}

void BM_ComposeTextVectorsOfWholeLibrary(benchmark::State& state) {
  tolvar::bench::TempStore lib("tolvar-text-vector-bench", fill);
  if (!lib.error.empty()) {
    state.SkipWithError(lib.error.c_str());
    return;
  }
  const double rss_before = peak_rss_mb();
  pipeline::Pipeline ctx(*lib.db, lib.dir / "models", {});
  const pipeline::OpenTextModel no_model = []() -> tolvar::base::Result<pipeline::EmbedText> {
    return tolvar::base::fail("every tag text should be stored already");
  };
  std::size_t composed = 0;
  for (auto _ : state) {
    auto built = pipeline::build_text_vectors(ctx, no_model, {});
    if (!built) {
      state.SkipWithError(built.error().chain().c_str());
      break;
    }
    auto ids = lib.db->tracks_with_text_tags();
    if (!ids) {
      state.SkipWithError(ids.error().chain().c_str());
      break;
    }
    auto done = pipeline::track_text_vectors(ctx, *ids, *built);
    if (!done) {
      state.SkipWithError(done.error().chain().c_str());
      break;
    }
    composed += *done;
  }
  state.counters["songs"] = static_cast<double>(composed);
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["rss_before_mb"] = rss_before;
}
BENCHMARK(BM_ComposeTextVectorsOfWholeLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
