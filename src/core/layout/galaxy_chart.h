#pragma once
// The galaxy at start: the saved chart used again when nothing it was built
// from changed (edges from the edge file, or rebuilt on one worker thread
// while the caller reads what it needs), else charted anew and saved.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "base/error.h"
#include "base/lap.h"
#include "core/layout/chart_key.h"
#include "core/layout/galaxy_inputs.h"
#include "core/layout/galaxy_progress.h"
#include "core/layout/galaxy_view.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::core::layout {

// The caller's own reads for the listed songs (their ids, and their paths in
// the names), run beside the neighbour graphs when a saved chart is reused.
using CallerReads = std::function<void(std::span<const std::int64_t>, std::span<const StarName>)>;

struct GalaxyStart {
  GalaxyView view;
  // The placed stars lead the view; on reuse, every star.
  std::uint64_t placed = 0;
  // Only when the galaxy was charted in this run.
  std::unique_ptr<GalaxyChart> chart;
};

base::Result<GalaxyStart> galaxy_start(store::Store& store, const ProgressFn& progress,
                                       const CallerReads& caller_reads);

// Charts anew and saves coordinates, stamp and edge file (an empty galaxy
// saves nothing).
base::Result<std::unique_ptr<GalaxyChart>> galaxy_chart(store::Store& store, GalaxyInputs inputs,
                                                        Progress& progress);

using EdgeGraphs = std::pair<EdgeGraph, EdgeGraph>;

base::Result<GalaxyView> reuse_chart(store::Store& store, const GalaxyInputs& inputs, ReusableChart saved,
                                     std::optional<EdgeGraphs> edges,
                                     const std::optional<std::filesystem::path>& edge_path, base::LapTimer& timer,
                                     Progress& progress, const CallerReads& caller_reads);

// Whether every pair indexes one of `stars` stars with from below to.
bool edges_fit(const EdgeGraph& graph, std::uint64_t stars);

inline constexpr std::string_view kGraphsStoppedText = "the galaxy's neighbour graphs stopped unexpectedly";
inline constexpr std::string_view kGraphsNeverStartedText = "the galaxy's neighbour graphs were never started";

}  // namespace tolvar::core::layout
