#pragma once
// The galaxy as the map and the database see it: 32-bit positions centred
// and scaled, edges as index pairs, songs not placed yet at the origin, and
// stars with equal vectors pulled apart. The chart keeps the layouts behind
// it so new songs can be placed without charting everything again.

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "base/error.h"
#include "core/layout/edge_file.h"
#include "core/layout/space_layout.h"
#include "core/layout/star_names.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::core::layout {

using Pos3 = std::array<float, 3>;

// One entry per listed song: the placed stars first, then the songs only
// listed (no sound vector yet, or still in the Inbox).
struct GalaxyView {
  std::vector<std::int64_t> ids;
  std::vector<Pos3> audio_pos;
  std::vector<Pos3> text_pos;
  std::vector<StarName> texts;
  EdgeGraph audio_edges;
  EdgeGraph text_edges;
  std::vector<std::uint8_t> guessed;  // 1: the text vector was guessed
  std::vector<float> weight;
};

// Where a group of stars with one vector is spread around, and how widely.
struct SpreadAnchor {
  Pos3 anchor{0, 0, 0};
  float radius = 0;
};
// Keyed by the vector's bit patterns.
using AnchorMap = std::map<std::vector<std::uint32_t>, SpreadAnchor>;

struct GalaxyChart {
  GalaxyView view;
  std::uint64_t placed = 0;
  SpaceLayout audio_layout;
  SpaceLayout text_layout;
  std::vector<std::vector<float>> audio_vectors;  // per placed star
  std::vector<std::vector<float>> text_vectors;
  AnchorMap audio_anchors;
  AnchorMap text_anchors;
  bool spread_fixed = false;
  float audio_spread = 0;
  float text_spread = 0;
};

// Positions of stars [first, last) as the map shows them.
std::vector<Pos3> layout_positions(const SpaceLayout& layout, std::uint64_t first, std::uint64_t last);
// Appends the edges [first, last) whose from is below their to.
void export_edges(const EdgeList& edges, std::uint64_t first, std::uint64_t last, EdgeGraph& out);
EdgeGraph export_edges(const EdgeList& edges);

// Spreads each group of stars with bit-identical vectors on a small sphere
// around its first star; the spread to keep.
float spread_duplicates(std::span<Pos3> positions, std::span<const std::vector<float>> vectors,
                        std::span<const std::int64_t> ids, float spread, bool spread_fixed, AnchorMap& anchors);

// Rebuilds the view's positions and edges from the two layouts.
void refresh_view(GalaxyChart& chart);

// The placed stars' positions into the "audio" and then the "text" rows.
base::Result<void> save_coords(const GalaxyChart& chart, store::Store& store);

// A listed entry at `index`, at the origin and weighing 0.
void insert_star(GalaxyChart& chart, std::size_t index, std::int64_t id, StarName name, std::uint8_t guessed);

}  // namespace tolvar::core::layout
