#include "core/layout/knn.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/parallelism.h"
#include "core/layout/dot_kernels.h"
#include "core/layout/worker_team.h"

namespace tolvar::core::layout {

namespace {

constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

// Rows of one worker are taken this many at a time; every candidate chunk
// streams past such a block once.
constexpr std::size_t kRowBlock = 64;
// Candidates per chunk: 96 rows of 768 floats stay within a core's L2.
constexpr std::size_t kCandidateChunk = 96;

// Offers candidate c with similarity s to a row's sorted list of k slots
// holding `fill` entries. Only a strictly greater similarity moves ahead, so
// with candidates offered in ascending index ties keep the lower index.
inline void offer(std::uint32_t* nb, float* sim, std::uint64_t& fill, std::uint64_t k, std::uint32_t c, float s) {
  std::uint64_t j;
  if (fill == k) {
    if (!(s > sim[k - 1])) return;
    j = k - 1;
  } else {
    j = fill++;
  }
  while (j > 0 && s > sim[j - 1]) {
    sim[j] = sim[j - 1];
    nb[j] = nb[j - 1];
    --j;
  }
  sim[j] = s;
  nb[j] = c;
}

// Searches rows [first, last) against every row into the row-major lists.
void search_rows(detail::DotPath path, const UnitVectors& vectors, std::uint64_t k, std::uint64_t first,
                 std::uint64_t last, std::uint32_t* neighbours, float* similarities,
                 std::atomic<std::uint64_t>& finished) {
  const std::size_t n = vectors.count;
  const std::size_t dim = vectors.dim;
  std::vector<float> tile(kRowBlock * kCandidateChunk);
  std::vector<std::uint64_t> fill(kRowBlock);
  for (std::uint64_t b0 = first; b0 < last; b0 += kRowBlock) {
    const std::uint64_t b1 = std::min<std::uint64_t>(b0 + kRowBlock, last);
    std::fill(fill.begin(), fill.end(), 0);
    for (std::size_t c0 = 0; c0 < n; c0 += kCandidateChunk) {
      const std::size_t c1 = std::min(c0 + kCandidateChunk, n);
      detail::similarity_tile(path, vectors.data.data(), dim, b0, b1, c0, c1, tile.data(), kCandidateChunk);
      for (std::uint64_t r = b0; r < b1; ++r) {
        const float* s = tile.data() + (r - b0) * kCandidateChunk;
        std::uint32_t* nb = neighbours + r * k;
        float* sim = similarities + r * k;
        std::uint64_t& f = fill[r - b0];
        std::size_t c = c0;
        while (c < c1) {
          const std::size_t group_end = std::min(c + 16, c1);
          if (f == k) {
            // A full list takes only a candidate above its k-th similarity:
            // one compare over the group skips the common case.
            const float kth = sim[k - 1];
            bool any = false;
            for (std::size_t g = c; g < group_end; ++g) any |= s[g - c0] > kth;
            if (!any) {
              c = group_end;
              continue;
            }
          }
          for (; c < group_end; ++c) {
            if (c == r) continue;
            offer(nb, sim, f, k, static_cast<std::uint32_t>(c), s[c - c0]);
          }
        }
      }
    }
    finished.fetch_add(b1 - b0);
  }
}

// The IEEE total order of doubles as a signed integer key: -NaN < -inf < … < -0 < +0 < … < +inf < +NaN.
inline std::int64_t total_order_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

base::Result<std::vector<double>> mean_vector(RawVectors vectors) {
  if (vectors.empty()) return std::vector<double>{};
  const std::size_t dim = vectors.front().size();
  std::vector<double> sum(dim, 0.0);
  for (const std::vector<float>& v : vectors) {
    if (v.size() != dim) return base::fail("all vectors must have the same dimension");
    for (std::size_t j = 0; j < dim; ++j) sum[j] += static_cast<double>(v[j]);
  }
  const double n = static_cast<double>(vectors.size());
  for (double& x : sum) x /= n;
  return sum;
}

namespace {
void centre_and_scale(std::span<const float> v, std::span<const double> mean, float* out) {
  const std::size_t dim = mean.size();
  double norm2 = 0.0;
  for (std::size_t j = 0; j < dim; ++j) {
    const double x = static_cast<double>(v[j]) - mean[j];
    norm2 += x * x;
  }
  const double len = std::max(std::sqrt(norm2), 1e-12);
  for (std::size_t j = 0; j < dim; ++j) out[j] = static_cast<float>((static_cast<double>(v[j]) - mean[j]) / len);
}
}  // namespace

base::Result<CentredVectors> unit_vectors(RawVectors vectors) {
  CentredVectors out;
  out.mean = TRY(mean_vector(vectors));
  const std::size_t dim = out.mean.size();
  out.vectors.count = vectors.size();
  out.vectors.dim = dim;
  out.vectors.data.resize(vectors.size() * dim);
  for (std::size_t i = 0; i < vectors.size(); ++i) centre_and_scale(vectors[i], out.mean, out.vectors.data.data() + i * dim);
  return out;
}

base::Result<std::vector<float>> unit_vector(std::span<const float> vector, std::span<const double> mean) {
  if (vector.size() != mean.size()) return base::fail("vector dimension mismatch");
  std::vector<float> out(mean.size());
  centre_and_scale(vector, mean, out.data());
  return out;
}

float dot(std::span<const float> a, std::span<const float> b) {
  return detail::dot_on(detail::best_dot_path(), a.data(), b.data(), std::min(a.size(), b.size()));
}

std::vector<float> row_similarities(const UnitVectors& vectors, std::span<const float> query, std::uint64_t first,
                                    std::uint64_t last) {
  const detail::DotPath path = detail::best_dot_path();
  const std::size_t dim = std::min<std::size_t>(vectors.dim, query.size());
  std::vector<float> out;
  out.reserve(last > first ? last - first : 0);
  for (std::uint64_t i = first; i < last; ++i) out.push_back(detail::dot_on(path, vectors.row(i), query.data(), dim));
  return out;
}

std::vector<float> row_similarities_except(const UnitVectors& vectors, std::span<const float> query,
                                           std::uint64_t skip, std::uint64_t first, std::uint64_t last) {
  std::vector<float> out = row_similarities(vectors, query, first, last);
  if (skip >= first && skip < last) out[skip - first] = kMinusInf;
  return out;
}

base::Result<NeighbourLists> detail::knn_graph_on(DotPath path, const UnitVectors& vectors, std::uint64_t k,
                                                  std::uint64_t threads, bool background,
                                                  const NeighbourProgress& progress) {
  const std::uint64_t n = vectors.count;
  if (k >= n) return base::fail(fmt::format("need more than k={} vectors, got {}", k, n));
  if (k == 0) return base::fail("need k of at least 1 neighbour");
  if (n > std::numeric_limits<std::uint32_t>::max() || vectors.data.size() != n * vectors.dim) {
    return base::fail("vector rows do not match their count");
  }

  NeighbourLists lists;
  lists.neighbours.assign(n * k, 0);
  lists.similarities.assign(n * k, kMinusInf);

  const std::uint64_t blocks = (n + 15) / 16;
  const std::uint64_t workers = std::min(std::max<std::uint64_t>(threads, 1), blocks);
  const std::uint64_t rows = ((n + workers - 1) / workers + 15) / 16 * 16;
  const std::uint64_t slices = (n + rows - 1) / rows;

  // Declared before the team, so it outlives the workers however this ends.
  std::atomic<std::uint64_t> finished{0};
  auto team = TRY(WorkerTeam::start(slices, "galaxy-knn", background, "neighbour search thread panicked"));
  team->post([&](std::size_t p) {
    const std::uint64_t first = p * rows;
    const std::uint64_t last = std::min(first + rows, n);
    search_rows(path, vectors, k, first, last, lists.neighbours.data(), lists.similarities.data(), finished);
  });
  std::chrono::milliseconds pause(1);
  while (!team->wait_for(std::chrono::milliseconds(0))) {
    if (progress) progress(std::min(finished.load(), n));
    team->wait_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  TRY(team->finish());
  team.reset();
  if (progress) progress(n);
  return lists;
}

base::Result<NeighbourLists> knn_graph(const UnitVectors& vectors, std::uint64_t k, std::uint64_t threads,
                                       bool background, const NeighbourProgress& progress) {
  return detail::knn_graph_on(detail::best_dot_path(), vectors, k, threads, background, progress);
}

EdgeList graph_edges(std::span<const std::uint32_t> neighbours, std::span<const float> similarities,
                     std::uint64_t k) {
  struct Edge {
    std::uint32_t from, to;
    double weight;
  };
  std::vector<Edge> edges;
  if (k == 0) return {};
  const std::size_t rows = std::min(neighbours.size(), similarities.size()) / k;
  edges.reserve(rows * k);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t j = 0; j < k; ++j) {
      const auto b = neighbours[r * k + j];
      double w = similarities[r * k + j];
      // Comparisons, not std::max/min: a NaN similarity stays NaN.
      if (w < 0.01) w = 0.01;
      if (w > 1.0) w = 1.0;
      const auto a = static_cast<std::uint32_t>(r);
      edges.push_back({std::min(a, b), std::max(a, b), w});
    }
  }
  std::stable_sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) {
    if (x.from != y.from) return x.from < y.from;
    if (x.to != y.to) return x.to < y.to;
    return total_order_key(x.weight) > total_order_key(y.weight);
  });
  EdgeList out;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (i > 0 && edges[i].from == edges[i - 1].from && edges[i].to == edges[i - 1].to) continue;
    out.from.push_back(edges[i].from);
    out.to.push_back(edges[i].to);
    out.weight.push_back(edges[i].weight);
  }
  return out;
}

base::Result<EdgeList> space_edges(RawVectors vectors, bool background) {
  const std::uint64_t p = base::available_parallelism();
  const std::uint64_t threads = p > 3 ? p - 2 : 1;
  if (vectors.size() <= 1) return EdgeList{};
  const CentredVectors unit = TRY(unit_vectors(vectors));
  const std::uint64_t k = std::min<std::uint64_t>(vectors.size() - 1, 7);
  const NeighbourLists lists = TRY(knn_graph(unit.vectors, k, threads, background, {}));
  return graph_edges(lists.neighbours, lists.similarities, k);
}

}  // namespace tolvar::core::layout
