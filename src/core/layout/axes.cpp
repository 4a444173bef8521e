#include "core/layout/axes.h"

#include <algorithm>
#include <cmath>

#include "core/layout/worker_team.h"

namespace tolvar::core::layout {

namespace {

constexpr int kMaxSteps = 20000;

// row[c] += x[c] · scale for c in [0, len). Each element is one multiply and
// one add (no fusing), so wider registers give the same bits.
__attribute__((target_clones("avx2", "default"))) void add_scaled(double* row, const double* x, double scale,
                                                                   std::size_t len) {
  for (std::size_t c = 0; c < len; ++c) row[c] += x[c] * scale;
}

// Cuts rows [0, dim) of the upper triangle into `slices` runs of about equal
// work (row r costs dim - r). The sums do not depend on the cut.
std::vector<std::size_t> balanced_cuts(std::size_t dim, std::size_t slices) {
  const double total = static_cast<double>(dim) * static_cast<double>(dim + 1) / 2;
  std::vector<std::size_t> cuts{0};
  double done = 0;
  std::size_t r = 0;
  for (std::size_t p = 1; p < slices; ++p) {
    const double goal = total * static_cast<double>(p) / static_cast<double>(slices);
    while (r < dim && done + static_cast<double>(dim - r) / 2 < goal) done += static_cast<double>(dim - r++);
    cuts.push_back(std::max(r, cuts.back()));
  }
  cuts.push_back(dim);
  return cuts;
}

// Σ a[i]·b[i] in a fixed order: eight running sums (element i goes to sum
// i mod 8), added pairwise at the end. One sum would wait on every add.
__attribute__((target_clones("avx2", "default"))) double dot8(const double* a, const double* b, std::size_t len) {
  double acc[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8)
    for (int l = 0; l < 8; ++l) acc[l] += a[i + l] * b[i + l];
  for (int l = 0; i < len; ++i, ++l) acc[l] += a[i] * b[i];
  return ((acc[0] + acc[4]) + (acc[2] + acc[6])) + ((acc[1] + acc[5]) + (acc[3] + acc[7]));
}

}  // namespace

base::Result<PrincipalAxes> principal_axes(const UnitVectors& vectors, std::uint64_t threads) {
  const std::size_t n = vectors.count;
  const std::size_t dim = vectors.dim;
  if (dim == 0) return base::fail("principal axes need at least one dimension");
  if (vectors.data.size() != n * dim) return base::fail("vector rows do not match their count");
  PrincipalAxes out;
  out.positions.assign(n, Point{0, 0, 0});
  if (n == 0) return out;

  // Mean of every column; rows are centred as they are read instead of
  // keeping a centred copy (n × dim doubles would double the memory).
  std::vector<double> mean(dim, 0.0);
  for (std::size_t s = 0; s < n; ++s) {
    const float* row = vectors.row(s);
    for (std::size_t j = 0; j < dim; ++j) mean[j] += static_cast<double>(row[j]);
  }
  for (double& m : mean) m /= static_cast<double>(n);
  auto centred = [&](std::size_t s, std::size_t j) { return static_cast<double>(vectors.row(s)[j]) - mean[j]; };

  // Covariance C = Xᵀ X, upper triangle by rows of C, songs in the outer loop.
  std::vector<double> cov(dim * dim, 0.0);
  const std::size_t workers = std::min<std::size_t>(std::max<std::uint64_t>(threads, 1), dim);
  const std::vector<std::size_t> cuts = balanced_cuts(dim, workers);
  {
    auto team = TRY(WorkerTeam::start(workers, "galaxy-axes", true, "covariance thread panicked"));
    TRY(team->run([&](std::size_t w) {
      const std::size_t first = cuts[w], last = cuts[w + 1];
      if (first >= last) return;
      std::vector<double> x(dim);
      for (std::size_t s = 0; s < n; ++s) {
        for (std::size_t j = first; j < dim; ++j) x[j] = centred(s, j);
        for (std::size_t r = first; r < last; ++r) add_scaled(cov.data() + r * dim + r, x.data() + r, x[r], dim - r);
      }
    }));
  }
  for (std::size_t r = 0; r < dim; ++r)
    for (std::size_t c = r + 1; c < dim; ++c) cov[c * dim + r] = cov[r * dim + c];

  double trace = 0.0;
  for (std::size_t r = 0; r < dim; ++r) trace += cov[r * dim + r];
  const double tol = 1e-12 * trace;

  std::vector<double> v(dim), w(dim);
  for (int axis = 0; axis < 3; ++axis) {
    double len2 = 0.0;
    for (std::size_t i = 0; i < dim; ++i) {
      v[i] = 1.0 + 0.001 * static_cast<double>(i);
      len2 += v[i] * v[i];
    }
    const double len = std::sqrt(len2);
    for (double& x : v) x /= len;

    double lambda = 0.0;
    int step = 0;
    while (step < kMaxSteps) {
      ++step;
      double g = 0.0;
      for (std::size_t r = 0; r < dim; ++r) {
        const double sum = dot8(cov.data() + r * dim, v.data(), dim);
        w[r] = sum;
        g += sum * sum;
      }
      if (g == 0) {
        lambda = 0.0;
        break;
      }
      lambda = std::sqrt(g);
      double delta = 0.0;
      for (std::size_t i = 0; i < dim; ++i) {
        const double next = w[i] / lambda;
        const double diff = std::abs(next - v[i]);
        if (diff > delta) delta = diff;  // NaN differences pass over
        v[i] = next;
      }
      if (delta < 1e-11 || lambda <= tol) break;
    }
    out.steps[axis] = static_cast<std::uint32_t>(step);

    for (std::size_t r = 0; r < dim; ++r) {
      const double lv = lambda * v[r];
      double* row = cov.data() + r * dim;
      for (std::size_t c = 0; c < dim; ++c) row[c] -= lv * v[c];
    }

    for (std::size_t s = 0; s < n; ++s) {
      double sum = 0.0;
      for (std::size_t j = 0; j < dim; ++j) sum += centred(s, j) * v[j];
      out.positions[s][axis] = sum;
    }
    // The song farthest along the axis decides its sign (first on ties), so
    // negated inputs give the same picture.
    std::size_t far = 0;
    for (std::size_t s = 1; s < n; ++s) {
      if (std::abs(out.positions[s][axis]) > std::abs(out.positions[far][axis])) far = s;
    }
    if (out.positions[far][axis] < 0) {
      for (Point& p : out.positions) p[axis] = -p[axis];
    }
  }

  std::array<double, 3> var{};
  for (int axis = 0; axis < 3; ++axis) {
    double m = 0.0;
    for (const Point& p : out.positions) m += p[axis];
    m /= static_cast<double>(n);
    double sq = 0.0;
    for (const Point& p : out.positions) sq += (p[axis] - m) * (p[axis] - m);
    var[axis] = sq / static_cast<double>(n);
  }
  out.var_x = var[0];
  out.var_y = var[1];
  out.var_z = var[2];
  double total = 0.0;
  for (std::size_t s = 0; s < n; ++s)
    for (std::size_t j = 0; j < dim; ++j) total += centred(s, j) * centred(s, j);
  out.total_var = total / static_cast<double>(n);
  return out;
}

}  // namespace tolvar::core::layout
