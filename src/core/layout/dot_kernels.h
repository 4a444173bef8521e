#pragma once
// The one similarity sum of the layout, in three instruction-set versions
// that give the same bits.
//
// Every dot product of two rows is 16 lane sums: lane l takes elements
// l, l+16, l+32, … through fused multiply-adds, and the lanes are then added
// pairwise (l with l+8, then with l+4, l+2, l+1). One AVX-512 register, two
// AVX2 registers or 16 scalars with std::fma hold the lanes, so each path
// performs the very same roundings. The file is built without fp
// contraction, so the compiler cannot fuse anything on its own.

#include <cstddef>
#include <vector>

namespace tolvar::core::layout::detail {

enum class DotPath { Scalar, Avx2, Avx512 };

// The fastest path this CPU runs, picked once.
DotPath best_dot_path();
// The paths this CPU can run, scalar first.
std::vector<DotPath> supported_dot_paths();

float dot_on(DotPath path, const float* a, const float* b, std::size_t dim);

// out[(r - r0) * ld + (c - c0)] = dot(row r, row c) for r in [r0, r1) and
// c in [c0, c1) of the row-major matrix `data` with rows of `dim` floats,
// computed in register-blocked tiles.
void similarity_tile(DotPath path, const float* data, std::size_t dim, std::size_t r0, std::size_t r1,
                     std::size_t c0, std::size_t c1, float* out, std::size_t ld);

}  // namespace tolvar::core::layout::detail
