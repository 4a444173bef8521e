#pragma once
// Deterministic clustered vectors for the layout tests.

#include <cstdint>
#include <random>
#include <vector>

namespace tolvar::core::layout::test_data {

// `n` vectors of `dim` floats around `clusters` centres, from a fixed seed.
inline std::vector<std::vector<float>> clustered_vectors(std::size_t n, std::size_t dim, std::size_t clusters,
                                                         std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<std::vector<float>> centres(clusters, std::vector<float>(dim));
  for (auto& c : centres)
    for (float& x : c) x = uniform(rng);
  std::vector<std::vector<float>> out(n, std::vector<float>(dim));
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = centres[i % clusters];
    for (std::size_t j = 0; j < dim; ++j) out[i][j] = c[j] + 0.3f * uniform(rng);
  }
  return out;
}

}  // namespace tolvar::core::layout::test_data
