#pragma once
// The one encoding of every embedding in the library: 32-bit floats, four
// little-endian bytes each, one after another, with no header. The store
// checks no dimension; it keeps whatever length it is given.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace tolvar::core::sql {
class Statement;
}

namespace tolvar::core::store {

std::vector<std::uint8_t> encode_vector(std::span<const float> vec);

// Four bytes at a time from the start; a last group of 1 to 3 bytes is left
// unread, so a BLOB shorter than four bytes is the empty vector.
std::vector<float> decode_vector(std::span<const std::uint8_t> bytes);

// The vector in result column `col`; an error when the column holds no BLOB.
base::Result<std::vector<float>> read_vector(const sql::Statement& row, int col);

}  // namespace tolvar::core::store
