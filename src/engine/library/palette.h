#pragma once
// A cover's palette: every distinct colour region of the picture as a swatch
// with its share and kind, up to five swatches picked as theme colours, and
// the largest dark region; then the fixed, ordered handful of colours the
// screens paint with.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/library/oklab.h"

namespace tolvar::engine::library {

struct PaletteWeights {
  float primary_share_exp = 0.6f;
  float pick_share_exp = 0.25f;
  float base = 0.5f;
  float vivid = 1.6f;
  float distance = 0.3f;
  float dark_factor = 0.4f;
  float sep_low = 0.1f;
  float sep_high = 0.2f;
};

struct Palette {
  // At most five, in pick order, the primary first.
  std::vector<Swatch> picked;
  // Every swatch (at most 16), largest share first; the first is dominant.
  std::vector<Swatch> swatches;
  // The largest dark region with a share of at least 0.05.
  std::optional<Swatch> dark;
};

// From RGBA pixels (rows top to bottom, no padding; a longer buffer is
// fine). None for a zero side, a short buffer or a picture with no cell at
// least half opaque.
std::optional<Palette> extract_palette(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> rgba,
                                       const PaletteWeights& weights);
std::optional<Palette> cover_palette(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> rgba);

// The picked swatches arranged for display: a vivid lead first, a large
// low-chroma field colour second, dark ones dropped; at most five.
std::vector<Swatch> display_order(const Palette& palette);

// Exactly five linear sRGB colours; lighter and darker variants fill in
// when the cover has fewer.
std::array<LinearRgb, 5> cover_colours(const Palette& palette);

}  // namespace tolvar::engine::library
