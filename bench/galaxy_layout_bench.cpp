// How long one galaxy space takes to lay out, stage by stage, for a large
// library: 50 000 songs with 768- and 384-component vectors, the chart's
// parameters, 16 threads. Stages are timed separately (neighbour search,
// principal axes, force layout) and so is placing one new star into the
// finished layout. When faiss is present its exact inner-product search
// runs on the same rows as a yardstick, and its lists are compared with ours.
//
// TOLVAR_GALAXY_SONGS and TOLVAR_GALAXY_THREADS change the size for a
// quick run.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>

#include "core/layout/axes.h"
#include "core/layout/force.h"
#include "core/layout/knn.h"
#include "core/layout/space_layout.h"

#ifdef TOLVAR_HAVE_FAISS
#include <faiss/IndexFlat.h>
#include <omp.h>
#endif

namespace {

namespace layout = tolvar::core::layout;

std::uint64_t env_or(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

const std::uint64_t kSongs = env_or("TOLVAR_GALAXY_SONGS", 50'000);
const std::uint64_t kThreads = env_or("TOLVAR_GALAXY_THREADS", 16);

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Songs gather around a few hundred centres, as sound embeddings do.
std::vector<std::vector<float>> clustered(std::size_t n, std::size_t dim, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const std::size_t clusters = 300;
  std::vector<std::vector<float>> centres(clusters, std::vector<float>(dim));
  for (auto& c : centres)
    for (float& x : c) x = normal(rng);
  std::uniform_int_distribution<std::size_t> pick(0, clusters - 1);
  std::vector<std::vector<float>> out(n, std::vector<float>(dim));
  for (auto& v : out) {
    const auto& c = centres[pick(rng)];
    for (std::size_t j = 0; j < dim; ++j) v[j] = c[j] + 0.6f * normal(rng);
  }
  return out;
}

layout::Params chart_params() {
  layout::Params p;
  p.threads = kThreads;
  return p;
}

// One space's stages, each kept for the next.
struct Space {
  std::vector<std::vector<float>> raw;
  std::vector<float> extra;  // the star placed afterwards
  layout::CentredVectors unit;
  layout::NeighbourLists lists;
  layout::EdgeList edges;
  std::vector<layout::Point> positions;
  std::uint64_t k = 0;
  double knn_ms = 0;
};

std::map<std::int64_t, std::unique_ptr<Space>> g_spaces;

Space& space(benchmark::State& state) {
  const std::int64_t dim = state.range(0);
  // One space at a time, so the peak memory is that of one space.
  for (auto it = g_spaces.begin(); it != g_spaces.end();) it = it->first == dim ? std::next(it) : g_spaces.erase(it);
  auto& slot = g_spaces[dim];
  if (!slot) {
    slot = std::make_unique<Space>();
    auto all = clustered(kSongs + 1, static_cast<std::size_t>(dim), 20261217);
    slot->extra = std::move(all.back());
    all.pop_back();
    slot->raw = std::move(all);
    slot->unit = *layout::unit_vectors(slot->raw);
    slot->k = std::min<std::uint64_t>(kSongs - 1, chart_params().k);
  }
  return *slot;
}

void report_common(benchmark::State& state) {
  state.counters["songs"] = static_cast<double>(kSongs);
  state.counters["threads"] = static_cast<double>(kThreads);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_NeighbourSearch(benchmark::State& state) {
  Space& s = space(state);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto lists = layout::knn_graph(s.unit.vectors, s.k, kThreads, true, {});
    s.knn_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!lists) {
      state.SkipWithError(lists.error().chain().c_str());
      return;
    }
    s.lists = std::move(*lists);
  }
  s.edges = layout::graph_edges(s.lists.neighbours, s.lists.similarities, s.k);
  state.counters["edges"] = static_cast<double>(s.edges.size());
  report_common(state);
}

void BM_PrincipalAxes(benchmark::State& state) {
  Space& s = space(state);
  layout::PrincipalAxes axes;
  for (auto _ : state) {
    auto got = layout::principal_axes(s.unit.vectors, kThreads);
    if (!got) {
      state.SkipWithError(got.error().chain().c_str());
      return;
    }
    axes = std::move(*got);
  }
  state.counters["steps_axis1"] = axes.steps[0];
  state.counters["steps_axis2"] = axes.steps[1];
  state.counters["steps_axis3"] = axes.steps[2];
  // The space layout's initial scaling, so the force stage starts where a
  // chart starts.
  const double n = static_cast<double>(kSongs);
  double mx = 0, vx = 0, w = 0;
  for (const auto& p : axes.positions) mx += p[0];
  mx /= n;
  for (const auto& p : axes.positions) vx += (p[0] - mx) * (p[0] - mx);
  vx /= n;
  for (double x : s.edges.weight) w += x;
  if (vx > 0) {
    const double f = std::sqrt(1.0 * n / std::max(2 * w / n, 1e-9)) / std::sqrt(vx);
    for (auto& p : axes.positions)
      for (double& c : p) c *= f;
  }
  s.positions = std::move(axes.positions);
  report_common(state);
}

void BM_ForceLayout(benchmark::State& state) {
  Space& s = space(state);
  const layout::Params p = chart_params();
  const std::vector<double> masses = layout::node_masses(kSongs, s.edges, p.degmass);
  std::vector<std::uint64_t> movable(kSongs);
  std::iota(movable.begin(), movable.end(), 0);
  std::uint64_t iterations = 0;
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto it = layout::force_layout(s.positions, s.edges, masses, movable, p.t0, p, {});
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!it) {
      state.SkipWithError(it.error().chain().c_str());
      return;
    }
    iterations = *it;
  }
  state.counters["iterations"] = static_cast<double>(iterations);
  state.counters["ms_per_iteration"] = iterations > 0 ? ms / static_cast<double>(iterations) : 0.0;
  report_common(state);
}

void BM_AddStar(benchmark::State& state) {
  Space& s = space(state);
  layout::SpaceLayout l;
  l.mean = s.unit.mean;
  l.vectors = s.unit.vectors;
  l.kth_similarity = layout::kth_similarities(s.lists.similarities, s.k, 0, kSongs);
  l.edges = s.edges;
  l.positions = s.positions;
  l.params = chart_params();
  std::size_t moved = 0;
  for (auto _ : state) {
    auto got = l.add(s.extra, {});
    if (!got) {
      state.SkipWithError(got.error().chain().c_str());
      return;
    }
    moved = got->size();
  }
  state.counters["moved"] = static_cast<double>(moved);
  state.counters["iterations"] = static_cast<double>(l.iterations);
  report_common(state);
}

#ifdef TOLVAR_HAVE_FAISS
void BM_FaissFlatIP(benchmark::State& state) {
  Space& s = space(state);
  const auto dim = static_cast<faiss::Index::idx_t>(s.unit.vectors.dim);
  const auto n = static_cast<faiss::Index::idx_t>(kSongs);
  const auto k1 = static_cast<faiss::Index::idx_t>(s.k + 1);
  omp_set_num_threads(static_cast<int>(kThreads));
  std::vector<float> dist(static_cast<std::size_t>(n * k1));
  std::vector<faiss::Index::idx_t> labels(static_cast<std::size_t>(n * k1));
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    faiss::IndexFlatIP index(dim);
    index.add(n, s.unit.vectors.data.data());
    index.search(n, s.unit.vectors.data.data(), k1, dist.data(), labels.data());
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  // Same lists, except where neighbours swap places over similarities that
  // differ by less than 1e-6 (the two sum in different orders).
  std::size_t differ = 0, unexplained = 0;
  const std::size_t k = s.k;
  for (std::size_t r = 0; r < kSongs; ++r) {
    std::vector<std::uint32_t> theirs;
    std::vector<float> their_sims;
    for (std::size_t j = 0; j < static_cast<std::size_t>(k1) && theirs.size() < k; ++j) {
      const auto id = labels[r * k1 + j];
      if (id == static_cast<faiss::Index::idx_t>(r) || id < 0) continue;
      theirs.push_back(static_cast<std::uint32_t>(id));
      their_sims.push_back(dist[r * k1 + j]);
    }
    const std::uint32_t* ours = s.lists.neighbours.data() + r * k;
    const float* our_sims = s.lists.similarities.data() + r * k;
    if (theirs.size() == k && std::equal(theirs.begin(), theirs.end(), ours)) continue;
    ++differ;
    bool close = theirs.size() == k;
    for (std::size_t j = 0; close && j < k; ++j) close = std::abs(their_sims[j] - our_sims[j]) < 1e-6f;
    if (!close) ++unexplained;
  }
  state.counters["ours_over_faiss"] = ms > 0 ? s.knn_ms / ms : 0.0;
  state.counters["rows_differing"] = static_cast<double>(differ);
  state.counters["rows_unexplained"] = static_cast<double>(unexplained);
  report_common(state);
}
#endif

void stages(std::int64_t dim) {
  auto once = [](benchmark::internal::Benchmark* b) {
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  };
  once(benchmark::RegisterBenchmark("NeighbourSearch", BM_NeighbourSearch)->Arg(dim));
#ifdef TOLVAR_HAVE_FAISS
  once(benchmark::RegisterBenchmark("FaissFlatIP", BM_FaissFlatIP)->Arg(dim));
#endif
  once(benchmark::RegisterBenchmark("PrincipalAxes", BM_PrincipalAxes)->Arg(dim));
  once(benchmark::RegisterBenchmark("ForceLayout", BM_ForceLayout)->Arg(dim));
  once(benchmark::RegisterBenchmark("AddStar", BM_AddStar)->Arg(dim));
}

}  // namespace

int main(int argc, char** argv) {
  stages(768);
  stages(384);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
