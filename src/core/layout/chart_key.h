#pragma once
// The saved chart's key: a hash over the layout parameters, the stars and
// their vectors and the saved positions, so a saved chart is used again only
// when nothing it was built from changed. Also the check at start and the
// restamp of a chart held in memory.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/layout/galaxy_inputs.h"
#include "core/layout/galaxy_view.h"
#include "core/layout/params.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::core::layout {

// The chart's layout parameters; `threads` is the machine's parallelism.
Params chart_params();

// 16 lower-case hex digits. Needs as many vectors and points as tracks.
std::string chart_key(std::span<const std::int64_t> tracks, std::span<const std::vector<float>> audio,
                      std::span<const std::vector<float>> text, std::span<const Pos3> audio_points,
                      std::span<const Pos3> text_points);

struct ReusableChart {
  std::vector<Pos3> audio_coords;
  std::vector<Pos3> text_coords;
  std::string key;
};

// The saved points of `space` for the ids, in their order; none when one is
// missing.
base::Result<std::optional<std::vector<Pos3>>> space_coords(store::Store& store, std::string_view space,
                                                            std::span<const std::int64_t> ids);

base::Result<std::optional<ReusableChart>> reusable_chart(store::Store& store, const GalaxyInputs& inputs);

enum class Restamp { Stamped, NotStamped };

// Stamps the saved rows as the chart held in memory when they still are it.
base::Result<Restamp> galaxy_restamp(const GalaxyChart& chart, store::Store& store);

}  // namespace tolvar::core::layout
