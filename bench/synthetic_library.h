#pragma once
// Makes a music folder of many small files laid out as a real library is:
// artist folders, album folders, numbered songs in mixed formats.

#include <cstddef>
#include <filesystem>

namespace tolvar::bench {

// Writes `files` small files below `root` (created when absent); returns the
// number of music files written.
std::size_t make_synthetic_library(const std::filesystem::path& root, std::size_t files);

}  // namespace tolvar::bench
