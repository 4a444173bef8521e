#pragma once
// What a galaxy refresh hands back to the store worker: the chart drawn,
// none when there was nothing to chart.

#include <memory>

#include "core/layout/galaxy_view.h"

namespace tolvar::core::layout {

struct ChartResult {
  std::unique_ptr<GalaxyChart> chart;
};

}  // namespace tolvar::core::layout
