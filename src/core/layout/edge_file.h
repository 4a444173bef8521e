#pragma once
// The neighbour edges of the saved chart, kept beside the library database
// under the chart's key so that a start that reuses the chart needn't build
// them again. A cache: missing, stale or damaged means "build them again".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvar::core::store {
class Store;
}

namespace tolvar::core::layout {

// One space's undirected edges, each once with from < to.
struct EdgeGraph {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::vector<float> weights;
  friend bool operator==(const EdgeGraph&, const EdgeGraph&) = default;
};

inline constexpr std::string_view kEdgeFileMagic = "TVEDGES1";
// Larger files are taken as damaged (a real one holds 12 bytes per edge).
inline constexpr std::size_t kEdgeFileMaxBytes = 512u << 20;

// "{database}.galaxy-edges"; none for a database without a file.
std::optional<std::filesystem::path> edge_file_path(const store::Store& store);

// Writes through "{path}.tmp" and a rename; a failure is only logged.
void write_edge_file(const std::filesystem::path& path, std::string_view key, const EdgeGraph& sound,
                     const EdgeGraph& text);

// Both graphs when the file is whole and holds exactly `key`'s chart.
std::optional<std::pair<EdgeGraph, EdgeGraph>> read_edge_file(const std::filesystem::path& path,
                                                              std::string_view key);

// One graph at the cursor, which moves past it; none when the bytes run short.
std::optional<EdgeGraph> read_edge_graph(std::span<const unsigned char>& cursor);

}  // namespace tolvar::core::layout
