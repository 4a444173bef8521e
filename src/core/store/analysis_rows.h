#pragma once
// The version tags of the analysis tables and the small fixed model that
// turns a track's axis measures and audio vector into the scores of the
// Graph view's global axes.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/records.h"

namespace tolvar::core::store {

// The axis model below; a change of its numbers needs a new tag, so that
// stored scores count as stale and are computed again.
inline constexpr std::string_view kAxesModel = "ax1";
// The audio model and preprocessing whose vectors feed two of the scores.
inline constexpr std::string_view kAxesAudioModelId = "mert-v1-95m@12af15f/int8-pc";
inline constexpr std::string_view kAxesPreprocVersion = "v1";

// "ax1/f2/mert-v1-95m@12af15f/int8-pc/v1": the tag every stored score
// carries; any other makes the row's scores stale.
const std::string& axes_version();

// The five scores of whatever is given; touches no database.
AxisScores axes_from(const std::optional<AxisMeasureValues>& measures, const std::optional<std::vector<float>>& vec);

// One row of the audio-vector part of the model: the component's mean and
// scale, and its weights in `dark_bright` and `restless_steady`.
struct VectorAxisRow {
  double mean = 0;
  double scale = 1;
  double dark_bright = 0;
  double restless_steady = 0;
};

namespace detail {
// The two vector-based scores under `table`; both absent unless the vector
// and the table have 768 rows each.
std::pair<std::optional<double>, std::optional<double>> vector_axes(std::span<const float> vec,
                                                                    std::span<const VectorAxisRow> table);
}  // namespace detail

}  // namespace tolvar::core::store
