#include "core/layout/dot_kernels.h"

#include <immintrin.h>

#include <cmath>

namespace tolvar::core::layout::detail {

namespace {

constexpr std::size_t kLanes = 16;

float fold_lanes(const float* lanes) {
  float s8[8], s4[4], s2[2];
  for (int l = 0; l < 8; ++l) s8[l] = lanes[l] + lanes[l + 8];
  for (int l = 0; l < 4; ++l) s4[l] = s8[l] + s8[l + 4];
  for (int l = 0; l < 2; ++l) s2[l] = s4[l] + s4[l + 2];
  return s2[0] + s2[1];
}

float dot_scalar(const float* a, const float* b, std::size_t dim) {
  float lanes[kLanes] = {};
  for (std::size_t i = 0; i < dim; ++i) lanes[i % kLanes] = std::fma(a[i], b[i], lanes[i % kLanes]);
  return fold_lanes(lanes);
}

// ---- AVX-512: one register holds the 16 lanes of a pair.

// g++ 12's own intrinsic headers pass an undefined register to the 256-bit
// extract and then warn about it; the value is never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f"))) inline float fold512(__m512 acc) {
  const __m256 lo = _mm512_castps512_ps256(acc);
  const __m256 hi = _mm512_castps512_ps256(_mm512_shuffle_f32x4(acc, acc, 0xEE));
  const __m256 s8 = _mm256_add_ps(lo, hi);
  const __m128 s4 = _mm_add_ps(_mm256_castps256_ps128(s8), _mm256_extractf128_ps(s8, 1));
  const __m128 s2 = _mm_add_ps(s4, _mm_movehl_ps(s4, s4));
  const __m128 s1 = _mm_add_ss(s2, _mm_shuffle_ps(s2, s2, 1));
  return _mm_cvtss_f32(s1);
}

template <int R, int C>
__attribute__((target("avx512f"))) void block512(const float* const* rows, const float* const* cands,
                                                 std::size_t dim, float* out, std::size_t ld) {
  __m512 acc[R][C];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) acc[r][c] = _mm512_setzero_ps();
  const std::size_t full = dim - dim % kLanes;
  for (std::size_t i = 0; i < full; i += kLanes) {
    __m512 rv[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) rv[r] = _mm512_loadu_ps(rows[r] + i);
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) {
      const __m512 cv = _mm512_loadu_ps(cands[c] + i);
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) acc[r][c] = _mm512_fmadd_ps(rv[r], cv, acc[r][c]);
    }
  }
  if (full < dim) {
    // Lanes past the end keep their sums untouched, as on the scalar path.
    const __mmask16 mask = static_cast<__mmask16>((1u << (dim - full)) - 1u);
    for (int r = 0; r < R; ++r) {
      const __m512 rv = _mm512_maskz_loadu_ps(mask, rows[r] + full);
      for (int c = 0; c < C; ++c) {
        const __m512 cv = _mm512_maskz_loadu_ps(mask, cands[c] + full);
        acc[r][c] = _mm512_mask3_fmadd_ps(rv, cv, acc[r][c], mask);
      }
    }
  }
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < C; ++c) out[r * ld + c] = fold512(acc[r][c]);
}

#pragma GCC diagnostic pop

// ---- AVX2: two registers hold lanes 0-7 and 8-15 of a pair.

__attribute__((target("avx2,fma"))) inline float fold256(__m256 lo, __m256 hi) {
  const __m256 s8 = _mm256_add_ps(lo, hi);
  const __m128 s4 = _mm_add_ps(_mm256_castps256_ps128(s8), _mm256_extractf128_ps(s8, 1));
  const __m128 s2 = _mm_add_ps(s4, _mm_movehl_ps(s4, s4));
  const __m128 s1 = _mm_add_ss(s2, _mm_shuffle_ps(s2, s2, 1));
  return _mm_cvtss_f32(s1);
}

__attribute__((target("avx2,fma"))) inline __m256i first_lanes(std::size_t count) {
  const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), index);
}

template <int R, int C>
__attribute__((target("avx2,fma"))) void block256(const float* const* rows, const float* const* cands,
                                                  std::size_t dim, float* out, std::size_t ld) {
  __m256 acc[R][C][2];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) acc[r][c][0] = acc[r][c][1] = _mm256_setzero_ps();
  const std::size_t full = dim - dim % kLanes;
  for (std::size_t i = 0; i < full; i += kLanes) {
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      __m256 rv[R];
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) rv[r] = _mm256_loadu_ps(rows[r] + i + 8 * h);
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) {
        const __m256 cv = _mm256_loadu_ps(cands[c] + i + 8 * h);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) acc[r][c][h] = _mm256_fmadd_ps(rv[r], cv, acc[r][c][h]);
      }
    }
  }
  if (full < dim) {
    const std::size_t tail = dim - full;
    for (int h = 0; h < 2; ++h) {
      const std::size_t count = tail > 8u * h ? std::min<std::size_t>(tail - 8u * h, 8) : 0;
      if (count == 0) continue;
      const __m256i mask = first_lanes(count);
      for (int r = 0; r < R; ++r) {
        const __m256 rv = _mm256_maskload_ps(rows[r] + full + 8 * h, mask);
        for (int c = 0; c < C; ++c) {
          const __m256 cv = _mm256_maskload_ps(cands[c] + full + 8 * h, mask);
          const __m256 sum = _mm256_fmadd_ps(rv, cv, acc[r][c][h]);
          // Lanes past the end keep their sums untouched (0·0 + -0 would
          // turn a negative zero positive).
          acc[r][c][h] = _mm256_blendv_ps(acc[r][c][h], sum, _mm256_castsi256_ps(mask));
        }
      }
    }
  }
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < C; ++c) out[r * ld + c] = fold256(acc[r][c][0], acc[r][c][1]);
}

using BlockFn = void (*)(const float* const*, const float* const*, std::size_t, float*, std::size_t);

void block_scalar(const float* const* rows, const float* const* cands, std::size_t dim, float* out, std::size_t) {
  out[0] = dot_scalar(rows[0], cands[0], dim);
}

struct Kernels {
  int rows;  // rows per full block
  int cols;  // candidates per full block
  BlockFn full;
  BlockFn row_by_one;  // `rows` rows, one candidate
  BlockFn one_by_cols;  // one row, `cols` candidates
  BlockFn one;
};

Kernels kernels_for(DotPath path) {
  switch (path) {
    case DotPath::Avx512:
      return {4, 6, &block512<4, 6>, &block512<4, 1>, &block512<1, 6>, &block512<1, 1>};
    case DotPath::Avx2:
      return {2, 3, &block256<2, 3>, &block256<2, 1>, &block256<1, 3>, &block256<1, 1>};
    case DotPath::Scalar:
      break;
  }
  return {1, 1, &block_scalar, &block_scalar, &block_scalar, &block_scalar};
}

bool cpu_has(DotPath path) {
  switch (path) {
    case DotPath::Avx512:
      return __builtin_cpu_supports("avx512f");
    case DotPath::Avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case DotPath::Scalar:
      return true;
  }
  return false;
}

}  // namespace

DotPath best_dot_path() {
  static const DotPath best = cpu_has(DotPath::Avx512) ? DotPath::Avx512
                              : cpu_has(DotPath::Avx2) ? DotPath::Avx2
                                                       : DotPath::Scalar;
  return best;
}

std::vector<DotPath> supported_dot_paths() {
  std::vector<DotPath> paths;
  for (DotPath p : {DotPath::Scalar, DotPath::Avx2, DotPath::Avx512}) {
    if (cpu_has(p)) paths.push_back(p);
  }
  return paths;
}

float dot_on(DotPath path, const float* a, const float* b, std::size_t dim) {
  float out = 0.0f;
  kernels_for(path).one(&a, &b, dim, &out, 1);
  return out;
}

void similarity_tile(DotPath path, const float* data, std::size_t dim, std::size_t r0, std::size_t r1,
                     std::size_t c0, std::size_t c1, float* out, std::size_t ld) {
  const Kernels k = kernels_for(path);
  const float* rows[8];
  const float* cands[8];
  std::size_t r = r0;
  for (; r + k.rows <= r1; r += k.rows) {
    for (int i = 0; i < k.rows; ++i) rows[i] = data + (r + i) * dim;
    float* row_out = out + (r - r0) * ld;
    std::size_t c = c0;
    for (; c + k.cols <= c1; c += k.cols) {
      for (int j = 0; j < k.cols; ++j) cands[j] = data + (c + j) * dim;
      k.full(rows, cands, dim, row_out + (c - c0), ld);
    }
    for (; c < c1; ++c) {
      cands[0] = data + c * dim;
      k.row_by_one(rows, cands, dim, row_out + (c - c0), ld);
    }
  }
  for (; r < r1; ++r) {
    rows[0] = data + r * dim;
    float* row_out = out + (r - r0) * ld;
    std::size_t c = c0;
    for (; c + k.cols <= c1; c += k.cols) {
      for (int j = 0; j < k.cols; ++j) cands[j] = data + (c + j) * dim;
      k.one_by_cols(rows, cands, dim, row_out + (c - c0), ld);
    }
    for (; c < c1; ++c) {
      cands[0] = data + c * dim;
      k.one(rows, cands, dim, row_out + (c - c0), ld);
    }
  }
}

}  // namespace tolvar::core::layout::detail
