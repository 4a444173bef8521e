#pragma once
// Exact neighbour graphs of one space: centring and scaling its vectors,
// the k most similar songs of every song, and the undirected edge list.
//
// The search is brute force and exact, so the lists depend only on the
// vectors and k, never on the thread count or the CPU's instruction set.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"

namespace tolvar::core::layout {

// Centred unit rows: row i = (v_i - mean) / max(|v_i - mean|, 1e-12).
struct UnitVectors {
  std::vector<float> data;  // count × dim, row-major
  std::uint64_t count = 0;
  std::uint64_t dim = 0;

  const float* row(std::uint64_t i) const { return data.data() + i * dim; }
};

// k entries per song, most similar first.
struct NeighbourLists {
  std::vector<std::uint32_t> neighbours;
  std::vector<float> similarities;
};

// Undirected edges; as built by graph_edges, from < to, sorted, no repeats.
struct EdgeList {
  std::vector<std::uint32_t> from;
  std::vector<std::uint32_t> to;
  std::vector<double> weight;  // similarity clamped to [0.01, 1.0]

  std::size_t size() const { return from.size(); }
};

struct CentredVectors {
  std::vector<double> mean;
  UnitVectors vectors;
};

using RawVectors = std::span<const std::vector<float>>;

base::Result<std::vector<double>> mean_vector(RawVectors vectors);
base::Result<CentredVectors> unit_vectors(RawVectors vectors);
base::Result<std::vector<float>> unit_vector(std::span<const float> vector, std::span<const double> mean);

// The 32-bit similarity sum used everywhere in the layout (fixed lane order,
// the same bits on every instruction set). Lengths must match.
float dot(std::span<const float> a, std::span<const float> b);

// dot(row i, query) for i in [first, last).
std::vector<float> row_similarities(const UnitVectors& vectors, std::span<const float> query, std::uint64_t first,
                                    std::uint64_t last);
// The same, with minus infinity in place of row `skip`.
std::vector<float> row_similarities_except(const UnitVectors& vectors, std::span<const float> query,
                                           std::uint64_t skip, std::uint64_t first, std::uint64_t last);

// Receives the number of songs whose lists are finished.
using NeighbourProgress = std::function<void(std::uint64_t)>;

// The k nearest rows of every row (self excluded), on up to `threads`
// workers; with `background` the workers run at nice 10. Needs 0 < k < count.
base::Result<NeighbourLists> knn_graph(const UnitVectors& vectors, std::uint64_t k, std::uint64_t threads,
                                       bool background, const NeighbourProgress& progress);

EdgeList graph_edges(std::span<const std::uint32_t> neighbours, std::span<const float> similarities,
                     std::uint64_t k);

// The edge list of one space from its raw vectors (k = 7), on all CPUs but
// two; nothing is started for fewer than two songs.
base::Result<EdgeList> space_edges(RawVectors vectors, bool background);

namespace detail {
// The search on a chosen instruction-set path, so tests can hold the paths
// against each other.
enum class DotPath;
base::Result<NeighbourLists> knn_graph_on(DotPath path, const UnitVectors& vectors, std::uint64_t k,
                                          std::uint64_t threads, bool background, const NeighbourProgress& progress);
}  // namespace detail

}  // namespace tolvar::core::layout
